#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/scoped_temp_dir.h"

namespace dovi {
namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

TEST(ReplaceFile, WritesANewFileWithTheUmaskMode) {
  const ScopedTempDir tmp("dovi-file");
  const std::string path = tmp.path() + "/out.json";
  const mode_t old_mask = ::umask(027);
  const auto error = replace_file(path, "first");
  ::umask(old_mask);
  ASSERT_FALSE(error.has_value()) << error->description();
  EXPECT_EQ(slurp(path), "first");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  ::chmod(path.c_str(), 0444);  // a read-only file in a writable directory is replaced too
  EXPECT_FALSE(replace_file(path, "second").has_value());
  EXPECT_EQ(slurp(path), "second");
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"out.json"});
}

// A link in the file's place is replaced by the file; its target keeps its
// bytes.
TEST(ReplaceFile, ReplacesALinkWithoutFollowingIt) {
  const ScopedTempDir tmp("dovi-file");
  const std::string target = tmp.path() + "/target", link = tmp.path() + "/link";
  std::ofstream(target) << "precious";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_FALSE(replace_file(link, "record").has_value());
  EXPECT_EQ(slurp(target), "precious");
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(slurp(link), "record");
}

// Every failure leaves the directory as it was: no temporary file stays.
TEST(ReplaceFile, FailureLeavesNoTemporaryFile) {
  const ScopedTempDir tmp("dovi-file");
  const std::string dir = tmp.path() + "/taken";
  fs::create_directories(dir + "/inside");
  const auto error = replace_file(dir, "record");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, EISDIR);
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"taken"});

  const auto missing = replace_file(tmp.path() + "/no/such/dir/file", "record");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->code, ENOENT);
}

TEST(ReadRegularFile, ReadsUpToTheLimitAndGivesTheOwner) {
  const ScopedTempDir tmp("dovi-file");
  const std::string path = tmp.path() + "/f";
  std::ofstream(path, std::ios::binary) << std::string(1000, 'a');
  std::string contents = "stale";
  RegularFileInfo info;
  ASSERT_TRUE(read_regular_file(path, 1000, contents, &info));
  EXPECT_EQ(contents, std::string(1000, 'a'));
  EXPECT_EQ(info.owner, ::geteuid());
  EXPECT_EQ(info.size, 1000);
  EXPECT_FALSE(read_regular_file(path, 999, contents));
  EXPECT_EQ(contents, "");
  std::ofstream(path, std::ios::binary | std::ios::trunc);
  EXPECT_TRUE(read_regular_file(path, 10, contents));
  EXPECT_EQ(contents, "");
}

// FIFOs, devices and directories are refused at once, whatever they hold,
// and a read error is a failure, not the end of the file.
TEST(ReadRegularFile, RefusesFilesThatAreNotRegular) {
  const ScopedTempDir tmp("dovi-file");
  const std::string fifo = tmp.path() + "/fifo", zero = tmp.path() + "/zero";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  std::string contents;
  for (const std::string& path : {fifo, zero, std::string("/dev/urandom"), tmp.path(),
                                  std::string("/proc/self/mem")}) {  // the last: read fails
    EXPECT_FALSE(read_regular_file(path, 1 << 20, contents)) << path;
  }
  EXPECT_EQ(std::get<IoError>(open_regular_file(tmp.path())).code, EISDIR);
  const auto fifo_error = std::get<IoError>(open_regular_file(fifo));
  EXPECT_EQ(fifo_error.description(), "not a regular file");
}

TEST(BoundedReader, TellsReadFromTooLargeFromFailed) {
  const ScopedTempDir tmp("dovi-file");
  const std::string fits = tmp.path() + "/fits", over = tmp.path() + "/over";
  std::ofstream(fits, std::ios::binary) << "0123456789";
  std::ofstream(over, std::ios::binary) << "0123456789x";
  const std::string fifo = tmp.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  BoundedReader reader(10);
  using Outcome = BoundedReader::Outcome;
  EXPECT_EQ(reader.read_at(AT_FDCWD, over.c_str()), Outcome::kTooLarge);
  EXPECT_EQ(reader.read_at(AT_FDCWD, fits.c_str()), Outcome::kRead);
  EXPECT_EQ(reader.contents(), "0123456789");
  EXPECT_EQ(reader.read_at(AT_FDCWD, "/dev/zero"), Outcome::kTooLarge);
  EXPECT_EQ(reader.read_at(AT_FDCWD, tmp.path().c_str()), Outcome::kFailed);
  EXPECT_EQ(reader.read_at(AT_FDCWD, (tmp.path() + "/missing").c_str()), Outcome::kFailed);
  EXPECT_EQ(reader.read_at(AT_FDCWD, "/proc/self/mem"), Outcome::kFailed);  // read fails: EIO
  EXPECT_EQ(reader.contents(), "");

  // A FIFO with a writer that has written nothing: no block, no data.
  const int read_end = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const int write_end = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(write_end, 0);
  EXPECT_EQ(reader.read_at(AT_FDCWD, fifo.c_str()), Outcome::kFailed);
  ::close(write_end);
  ::close(read_end);

  const int dir = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(reader.read_at(dir, "fits"), Outcome::kRead);
  EXPECT_EQ(reader.contents(), "0123456789");
  ::close(dir);
}

}  // namespace
}  // namespace dovi
