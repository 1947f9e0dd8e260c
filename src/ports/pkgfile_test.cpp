#include "ports/pkgfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/scoped_temp_dir.h"

namespace dovi {
namespace {

// Only version= and release= lines need to be UTF-8; one that is not is
// passed over as if it were not there.
TEST(Pkgfile, TakesVersionAndReleaseLiterally) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"# Description: x\nname=bash\nversion=5.2.21\nrelease=1\n\nbuild() {\n}\n", "5.2.21-1"},
      {"release=2\nversion=1.0\n", "1.0-2"},
      {"version=  1.0  \nrelease=1", "1.0-1"},
      {"version=1.0=beta\nrelease=1\n", "1.0-1"},
      {"version=\"1.0\"\nrelease=1 # note\n", "\"1.0\"-1 # note"},
      {"version=${_ver}\nrelease=1\n", "${_ver}-1"},
      {"version=1\nversion=2\nrelease=1\n", "2-1"},
      {"version=\nrelease=1\n", "-1"},
      {"version=1.0\r\nrelease=3\r\n", "1.0-3"},
      {"version=1.0\n", std::nullopt},
      {"release=1\n", std::nullopt},
      {"  version=1.0\n  release=1\n", std::nullopt},
      {"Version=1.0\nRELEASE=1\n", std::nullopt},
      {"", std::nullopt},
      // Bytes that are not UTF-8 spoil only their own line.
      {"# Maintainer: Jos\xE9 caf\xE9\nversion=1.0\nrelease=1\n", "1.0-1"},
      {"version=1.0\nrelease=1\nbuild() {\n\techo \xFF\xFE\n}\n", "1.0-1"},
      {"version=1.0\nrelease=1\n\x80", "1.0-1"},
      {"version=1.0\nversion=2.0\xE9\nrelease=1\n", "1.0-1"},  // the earlier line stands
      {"version=2.0\xE9\nrelease=1\n", std::nullopt},
      {"version=1.0\nrelease=\xC3\n", std::nullopt},  // truncated sequence
      {"version=1.0 # caf\xC3\xA9\nrelease=1\n", "1.0 # caf\xC3\xA9-1"},
      {"version=\xC2\xA0"
       "1.0\xE2\x80\x83\nrelease=1\n",
       "1.0-1"},  // non-ASCII white space
  };
  for (const Case& c : cases) EXPECT_EQ(parse_pkgfile_version(c.text), c.expected) << c.text;
}

// The lines are found many bytes a step: each line must be seen wherever it
// falls in a block, at the very end, and after lines that only look alike.
TEST(Pkgfile, FindsItsLinesAtAnyOffset) {
  for (std::size_t pad = 0; pad < 100; ++pad) {
    const std::string filler = "# " + std::string(pad, 'x') + "\n";
    const std::string decoys = "vers=0\nrelease\nrun() {\n\tversion=9\n}\nv\nr";
    EXPECT_EQ(parse_pkgfile_version(filler + "version=1.2\n" + filler + "release=3"), "1.2-3")
        << pad;
    EXPECT_EQ(
        parse_pkgfile_version(filler + decoys + "\nrelease=4\n" + filler + "version=5\n" + decoys),
        "5-4")
        << pad;
    EXPECT_EQ(parse_pkgfile_version(filler + "version=1\n" + decoys), std::nullopt) << pad;
  }
}

// The version of the Pkgfile at `path`, "N/A" when it gives none, or the
// open's errno.
std::string version_at(BoundedReader& reader, const std::string& path) {
  auto opened = open_input_at(AT_FDCWD, path.c_str());
  if (!opened) return "error " + std::to_string(opened.error().code().value_or(0));
  return extract_pkgfile_version(reader, opened.value().get()).value_or("N/A");
}

// A Pkgfile over the limit gives nothing, without holding more than that.
TEST(Pkgfile, FileOverTheLimitGivesNothing) {
  const ScopedTempDir tmp("dovi-pkgfile");
  const std::string body = "version=1.0\nrelease=1\n";
  const auto port = [&](const std::string& name) {
    std::filesystem::create_directories(tmp.path() + "/" + name);
    return tmp.path() + "/" + name;
  };
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(port(name) + "/Pkgfile", std::ios::binary) << text;
  };

  std::string at_limit = body;
  at_limit.resize(kMaxPkgfileSize, '#');
  write("at-limit", at_limit);
  write("over-limit", at_limit + "#");
  BoundedReader reader(kMaxPkgfileSize);
  EXPECT_EQ(version_at(reader, port("at-limit") + "/Pkgfile"), "1.0-1");
  EXPECT_EQ(version_at(reader, port("over-limit") + "/Pkgfile"), "N/A");
}

// One reader serves many files: a short file after a long one sees only
// its own bytes.
TEST(Pkgfile, ReusedReaderHoldsOnlyTheLastFile) {
  const ScopedTempDir tmp("dovi-pkgfile");
  std::ofstream(tmp.path() + "/long", std::ios::binary) << "version=9.9\nrelease=9\n"
                                                        << std::string(100000, '#');
  std::ofstream(tmp.path() + "/short", std::ios::binary) << "version=1.0\nrelease=2\n";
  BoundedReader reader(kMaxPkgfileSize);
  EXPECT_EQ(version_at(reader, tmp.path() + "/long"), "9.9-9");
  EXPECT_EQ(version_at(reader, tmp.path() + "/short"), "1.0-2");
}

// The open's failure keeps its errno, so that the lookup can tell "no
// Pkgfile here" from one that exists; a Pkgfile that exists but is not a
// regular file gives no version, at once and whatever a writer has put
// into it: the pread rule of BoundedReader, which takes no status call.
TEST(Pkgfile, OpenFailureIsAnErrorAndAFileThatIsNotRegularHasNoVersion) {
  const ScopedTempDir tmp("dovi-pkgfile");
  const std::string body = "version=6.6\nrelease=6\n";
  std::ofstream(tmp.path() + "/Pkgfile", std::ios::binary) << body;
  const std::string fifo = tmp.path() + "/fifo", pipe_link = tmp.path() + "/pipe";
  const std::string lone_fifo = tmp.path() + "/lone-fifo", zero = tmp.path() + "/zero";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(lone_fifo.c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", zero);
  const int fifo_read = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const int fifo_write = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fifo_write, 0);
  ASSERT_EQ(::write(fifo_write, body.data(), body.size()), static_cast<ssize_t>(body.size()));
  // What a link to /dev/stdin is when standard input is a pipe.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::write(pipe_fds[1], body.data(), body.size()), static_cast<ssize_t>(body.size()));
  std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(pipe_fds[0]), pipe_link);
  std::filesystem::create_directories(tmp.path() + "/dir");

  BoundedReader reader(kMaxPkgfileSize);
  const auto version_of = [&](const std::string& path) { return version_at(reader, path); };
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {tmp.path() + "/Pkgfile", "6.6-6"},
      {tmp.path() + "/missing", "error " + std::to_string(ENOENT)},
      {tmp.path() + "/Pkgfile/Pkgfile", "error " + std::to_string(ENOTDIR)},
      {fifo, "N/A"},
      {lone_fifo, "N/A"},  // no writer: no wait for one
      {pipe_link, "N/A"},
      {tmp.path() + "/dir", "N/A"},
      {"/dev/zero", "N/A"},
      {zero, "N/A"},
      {"/dev/null", "N/A"},
  };
  for (const auto& c : cases) EXPECT_EQ(version_of(c.path), c.expected) << c.path;
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ::close(fifo_write);
  ::close(fifo_read);
}

}  // namespace
}  // namespace dovi
