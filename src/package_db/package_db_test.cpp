/*
 * Checks the package database reader against texts held in memory, a source that fails and real
 * files. The in-memory cases go through one helper, which reads each text whole and again in small
 * pieces, requires the readings to agree and hands the whole reading back for comparison with the
 * expected entries. The file cases instead use paths on disk, where the kind of file and its
 * modification time matter as well as its bytes.
 */
#include "package_db/package_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/scoped_temp_dir.h"

namespace dovi {
namespace {

// Takes std::string, not C strings, so that an expected name holding a NUL keeps the bytes after
// it.
InstalledPackage entry(std::string name, std::string version) {
  return {std::move(name), std::move(version)};
}

// Hands out the text in pieces of the given sizes, in turn, so that lines
// and characters are cut at every kind of place.
class PieceSource {
 public:
  // `text` is only viewed and must outlive the source and its copies. `pieces` must not be empty,
  // as its size is a divisor, and its sizes must be above zero, as a source has to give a byte or
  // mark the end on each call.
  PieceSource(std::string_view text, std::vector<std::size_t> pieces)
      : text_(text), pieces_(std::move(pieces)) {}
  Result<DbChunk, IoError> operator()(char* buffer, std::size_t capacity) {
    // The sizes repeat across calls: {3, 1} cuts the six bytes "a\n1-1\r" into "a\n1", "-" and
    // "1\r", the last piece being shorter because the text runs out.
    const std::size_t piece = pieces_[next_++ % pieces_.size()];
    const std::size_t n = std::min({capacity, piece, text_.size()});
    std::memcpy(buffer, text_.data(), n);
    text_.remove_prefix(n);
    // The end is marked together with the last bytes, not by a further empty read. An empty text
    // gives one chunk of size 0 that is already the end.
    return DbChunk{n, text_.empty()};
  }

 private:
  std::string_view text_;
  std::vector<std::size_t> pieces_;
  std::size_t next_ = 0;
};

// Every text read whole and read in small and odd pieces; all readings must
// agree.
InstalledPackageList parse(std::string_view text) {
  InstalledPackageList whole = parse_installed_packages(text);
  // Pieces of one byte part every CR from its LF and every multi-byte character, so the scanner
  // has to keep the cut line or CR and look at it again with the next read. The uneven sets move
  // the cuts to other offsets.
  const std::vector<std::vector<std::size_t>> piece_sets = {{1}, {2}, {3, 1}, {7}, {97, 5, 16}};
  for (const auto& pieces : piece_sets) {
    // A new source for each set, since reading uses up its text. value() needs no check first:
    // this source never returns an error.
    auto pieced = parse_installed_packages(PieceSource(text, pieces));
    EXPECT_EQ(pieced.value(), whole) << "pieces of " << pieces[0];
  }
  return whole;
}

TEST(PackageDb, ReadsNameAndVersionOfEachRecord) {
  struct Case {
    const char* what;
    // A std::string built with an explicit length, where needed, because a C string would stop at
    // the first NUL of the binary cases.
    std::string text;
    InstalledPackageList expected;
  };
  // White space beyond ASCII, in valid UTF-8. The reader gives it no special meaning: it may be a
  // name, and as a file line it does not end a record.
  const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", em_space = "\xE2\x80\x83";
  const Case cases[] = {
      {"empty file", "", {}},
      {"empty lines only, CR LF ones too", "\n\n\r\n\n", {}},
      {"records with files",
       "bash\n5.2.21-1\nbin/\nbin/bash\n\nzlib\n1.3-1\nusr/lib/libz.so\n",
       {entry("bash", "5.2.21-1"), entry("zlib", "1.3-1")}},
      {"empty lines around and between",
       "\n\n\r\nbash\n5.2-1\n\n\n\r\n\nzlib\n1.3-1\n\n\n",
       {entry("bash", "5.2-1"), entry("zlib", "1.3-1")}},
      {"name and version exactly as read", " bash \n5.2-1 \n", {entry(" bash ", "5.2-1 ")}},
      {"CR LF line ends",
       "bash\r\n5.2-1\r\nbin/bash\r\n\r\nzlib\r\n1.3-1\r\n",
       {entry("bash", "5.2-1"), entry("zlib", "1.3-1")}},
      {"last record without final LF", "a\n1-1\n\nb\n2-1", {entry("a", "1-1"), entry("b", "2-1")}},
      {"CR of a last line without LF stays", "a\n1-1\r", {entry("a", "1-1\r")}},
      {"name on the last line gets no entry", "a\n1-1\n\nb\n", {entry("a", "1-1")}},
      // The empty version line leaves the next record's lines to be skipped
      // as this record's files, up to the next empty line.
      {"empty version line, one empty separator",
       "a\n\nb\n2-1\nfile\n\nc\n3-1\n",
       {entry("a", ""), entry("c", "3-1")}},
      {"white-space version line, two empty separators",
       "a\n  \n\n\nb\n2-1\n",
       {entry("a", "  "), entry("b", "2-1")}},
      {"duplicates kept in file order",
       "a\n1-1\n\na\n2-1\n",
       {entry("a", "1-1"), entry("a", "2-1")}},
      // Only an empty line ends a record: a file named " " or U+00A0 gives a
      // line of white space, which is a file line like any other.
      {"file lines of white space",
       "a\n1\nusr/\n \nusr/bin/a\n\nb\n2\n",
       {entry("a", "1"), entry("b", "2")}},
      {"file lines of tabs and multi-byte white space",
       "a\n1\n\t\n" + nbsp + "\n" + nbsp + ideographic + " " + em_space + "\r\nb\n2\n\nc\n3\n",
       {entry("a", "1"), entry("c", "3")}},
      {"a lone CR before the LF is an empty line",
       "a\n1\nf\n\r\nb\n2\n",
       {entry("a", "1"), entry("b", "2")}},
      {"two CRs before the LF are not",
       "a\n1\n\r\r\nb\n2\n\nc\n3\n",
       {entry("a", "1"), entry("c", "3")}},
      {"a white-space line where a name is expected is the name",
       "\n \t\n1\n\n" + nbsp + "\n2\n",
       {entry(" \t", "1"), entry(nbsp, "2")}},
      {"a line that only looks blank is a file line",
       "a\n1\n\xC2\xA1\n \xE3\x80\n\xE2\x80\x8B\nx\n\nb\n2\n",  // U+00A1, a cut U+3000, U+200B
       {entry("a", "1"), entry("b", "2")}},
      {"a file line of space and a Latin-1 byte is not blank",
       "a\n1\n  \xA0\nb\n2\n\nc\n3\n",
       {entry("a", "1"), entry("c", "3")}},
      // Bytes that are not UTF-8 spoil only their record, or nothing.
      {"Latin-1 in a file list",
       "a\n1\n\nb\n2\nusr/share/doc/caf\xE9\nbin/\n\nc\n3\n",
       {entry("a", "1"), entry("b", "2"), entry("c", "3")}},
      {"Latin-1 version: its file lines are never names",
       "a\n1\n\nb\n1.0\xE9-1\nbin/\nbin/b\n\nc\n3\n",
       {entry("a", "1"), entry("c", "3")}},
      {"Latin-1 name: the next line is its version even when blank",
       "a\n1\n\n\xC0\x80\n\nbin/\n\nc\n3\n",
       {entry("a", "1"), entry("c", "3")}},
      {"binary garbage", std::string("\x00\x01\xFF\xFE\n\x00\n\x00", 8), {}},
      {"NUL bytes are text", std::string("n\0x\nv\n", 6), {entry(std::string("n\0x", 3), "v")}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.what;
}

TEST(PackageDb, LinesOverTheLimitGiveNoEntry) {
  // With CR LF this line takes 4096 + 2 = 4098 bytes, exactly the window searched for an LF, so a
  // window one byte smaller would lose the entry.
  const std::string at_limit(kMaxDbLineLength, 'n');
  // At 4097 bytes the LF is still inside the window and the length check refuses the line. Twice
  // this, 8194 bytes, has no LF in the window and takes the path for long lines instead.
  const std::string over(kMaxDbLineLength + 1, 'n');
  // 307200 bytes against a buffer of 131072: the line spans at least three reads, so the scanner
  // must remember between them that it is inside a long line.
  const std::string huge(300 * 1024, 'x');  // longer than the read buffer
  const std::string spaces(300 * 1024, ' ');
  struct Case {
    const char* what;
    std::string text;
    InstalledPackageList expected;
  };
  const Case cases[] = {
      {"name at the limit, with CR LF", at_limit + "\r\n1\n", {entry(at_limit, "1")}},
      {"version at the limit", "a\n" + at_limit + "\n", {entry("a", at_limit)}},
      {"last version line at the limit", "a\n" + at_limit, {entry("a", at_limit)}},
      {"name over the limit", over + "\n1\nf\n\nb\n2\n", {entry("b", "2")}},
      {"name past the limit's window", over + over + "\n1\nf\n\nb\n2\n", {entry("b", "2")}},
      {"version over the limit", "a\n" + over + "\nf\n\nb\n2\n", {entry("b", "2")}},
      {"last version line over the limit", "b\n2\n\na\n" + over, {entry("b", "2")}},
      {"huge name and version", huge + "\n" + huge + "\n" + huge + "\n\nb\n2\n", {entry("b", "2")}},
      {"huge file line", "a\n1\n" + huge + "\n\nb\n2\n", {entry("a", "1"), entry("b", "2")}},
      {"huge white-space file line",
       "a\n1\nf\n" + spaces + "\nb\n2\n\nc\n3\n",
       {entry("a", "1"), entry("c", "3")}},
      {"huge white-space name line", spaces + "\na\n1\n\nb\n2\n", {entry("b", "2")}},
      {"huge run of space before a name", spaces + "x\n1\n\nb\n2\n", {entry("b", "2")}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.what;
}

TEST(PackageDb, ReadErrorIsAnError) {
  // Captured by reference, so the count is shared by whatever copies of the lambda the DbSource
  // holds.
  int calls = 0;
  const auto failing = [&calls](char* buffer, std::size_t) -> Result<DbChunk, IoError> {
    if (calls++ == 0) {
      // A complete record comes before the failure: the entry already found for "a" must not be
      // returned as if the list were whole.
      const std::string_view chunk = "a\n1\n\n";
      return DbChunk{chunk.copy(buffer, chunk.size()), false};
    }
    return IoError(EIO);
  };
  const auto result = parse_installed_packages(failing);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display_text(), "Input/output error (os error 5)");
}

// The open's failure, or a file that is not regular (see open_regular_file),
// is the reader's error.
TEST(PackageDb, FileThatCannotBeOpenedOrIsNotRegularIsAnError) {
  ScopedTempDir dir("dovi-package-db");
  const std::string fifo = dir.path() + "/fifo";
  // Nothing opens the other end, so a blocking open for reading would hang the test here instead
  // of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"/nonexistent/dovi/db", "No such file or directory (os error 2)"},
      {fifo, "not a regular file"},  // and no wait for a writer
  };
  for (const Case& c : cases) {
    const auto result = list_installed_packages(c.path);
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(result.error().display_text(), c.message) << c.path;
  }
}

TEST(PackageDb, StreamsARegularFile) {
  ScopedTempDir dir("dovi-package-db");
  const std::string path = dir.path() + "/db";
  // Records past several buffers, so that reads end inside lines.
  std::string text;
  InstalledPackageList expected;
  // About 1.5 MB in all, more than eleven buffers, with line lengths that change as the numbers
  // gain digits.
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "pkg" + std::to_string(i);
    text += name + "\n1." + std::to_string(i) + "-1\n";
    for (int f = 0; f < 20; ++f) text += "usr/share/" + name + "/file" + std::to_string(f) + "\n";
    text += "\n";
    expected.push_back(entry(name, "1." + std::to_string(i) + "-1"));
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  // Access time first, then modification time. The fraction is one nanosecond short of the next
  // second, so rounding instead of truncating would give 1,600,000,001.
  const struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 999'999'999}};
  // Set after the write, which would itself move the modification time.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  const auto result = list_installed_packages(path);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value().packages, expected);
  EXPECT_EQ(result.value().db_mod_time, 1'600'000'000u);  // the second, its fraction dropped

  // One second before the epoch does not fit the unsigned count of seconds, so the time is absent
  // while the read still succeeds.
  const struct timespec before_epoch[2] = {{-1, 0}, {-1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), before_epoch, 0), 0);
  EXPECT_EQ(list_installed_packages(path).value().db_mod_time, std::nullopt);
}

}  // namespace
}  // namespace dovi
