/*
 * Runs the database parser over text held in memory, then the path-taking wrapper over real paths.
 * The table covers record boundaries, line ends and undecodable bytes without touching a file; the
 * last two tests cover what only the wrapper adds, the open and its failure.
 */
#include "ports/package_db.h"

#include <gtest/gtest.h>

#include <string>

namespace dovi {
namespace {

// The returned entries own copies of their strings, so the list outlives both the reader and
// `text`.
InstalledPackageList parse(std::string_view text) {
  LineReader lines(text);
  return parse_installed_packages(lines);
}

// The version is set even when it is "", which does not compare equal to an absent one.
InstalledPackage entry(std::string name, std::string version) {
  return {std::move(name), std::move(version)};
}

TEST(PackageDb, ReadsNameAndVersionOfEachRecord) {
  struct Case {
    const char* what;
    // A std::string rather than a C string, so that rows with NUL bytes keep their full length.
    std::string text;
    InstalledPackageList expected;
  };
  // An unreadable version sends the scan straight back to expecting a name: after "b\n\xFE\n", the
  // next line "c" starts a record with no blank line before it.
  const Case cases[] = {
      {"empty file", "", {}},
      {"blank lines only", "\n \t\n\n", {}},
      {"records with files",
       "bash\n5.2.21-1\nbin/\nbin/bash\n\nzlib\n1.3-1\nusr/lib/libz.so\n",
       {entry("bash", "5.2.21-1"), entry("zlib", "1.3-1")}},
      {"blank lines around and between",
       "\n\n  \nbash\n5.2-1\n\n\n \t \n\nzlib\n1.3-1\n\n\n",
       {entry("bash", "5.2-1"), entry("zlib", "1.3-1")}},
      {"name and version exactly as read", " bash \n5.2-1 \n",
       {entry(" bash ", "5.2-1 ")}},
      {"CR LF line ends", "bash\r\n5.2-1\r\nbin/bash\r\n\r\nzlib\r\n1.3-1\r\n",
       {entry("bash", "5.2-1"), entry("zlib", "1.3-1")}},
      {"last record without final LF", "a\n1-1\n\nb\n2-1", {entry("a", "1-1"), entry("b", "2-1")}},
      {"name on the last line gets no entry", "a\n1-1\n\nb\n", {entry("a", "1-1")}},
      // The blank version line leaves the next record's lines to be skipped
      // as this record's files, up to the next blank line.
      {"blank version line, one blank separator",
       "a\n\nb\n2-1\nfile\n\nc\n3-1\n", {entry("a", ""), entry("c", "3-1")}},
      {"blank version line, two blank separators", "a\n  \n\n\nb\n2-1\n",
       {entry("a", "  "), entry("b", "2-1")}},
      {"duplicates kept in file order", "a\n1-1\n\na\n2-1\n", {entry("a", "1-1"), entry("a", "2-1")}},
      {"invalid UTF-8 among the third record's files",
       "a\n1\n\nb\n2\n\nc\n3\nok\nbad\xFF\nmore\n\nd\n4\n",
       {entry("a", "1"), entry("b", "2"), entry("c", "3")}},
      {"invalid UTF-8 as the second record's version",
       "a\n1\n\nb\n\xFE\nc\n3\nfile\n\nd\n4\n",
       {entry("a", "1"), entry("c", "3"), entry("d", "4")}},
      {"invalid UTF-8 where a name is expected", "a\n1\n\n\xC0\x80\n2\n\nb\n2\n", {entry("a", "1")}},
      {"binary garbage", std::string("\x00\x01\xFF\xFE\n\x00\n", 8), {}},
      {"NUL bytes are text", std::string("n\0x\nv\n", 6), {entry(std::string("n\0x", 3), "v")}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.what;
}

TEST(PackageDb, MissingFileIsAnIoError) {
  const auto result = list_installed_packages("/nonexistent/dovi/db");
  // Stops here on the wrong alternative, since std::get below would throw.
  ASSERT_TRUE(std::holds_alternative<IoError>(result));
  EXPECT_EQ(std::get<IoError>(result).description(), "No such file or directory (os error 2)");
}

// On Linux a directory opens read-only but reading it fails, so the first line is not kLine and
// the parser returns what it has: nothing.
TEST(PackageDb, DirectoryGivesAnEmptyList) {
  const auto result = list_installed_packages("/tmp");
  ASSERT_TRUE(std::holds_alternative<InstalledPackageList>(result));
  EXPECT_TRUE(std::get<InstalledPackageList>(result).empty());
}

}  // namespace
}  // namespace dovi
