#include "util/file.h"
#include "util/process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/scoped_temp_dir.h"
#include "util/output.h"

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
  const auto error = replace_file(path, "first", 0666);
  ::umask(old_mask);
  ASSERT_FALSE(error.has_value()) << error->display_text();
  EXPECT_EQ(slurp(path), "first");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  ::chmod(path.c_str(), 0444);  // a read-only file in a writable directory is replaced too
  EXPECT_FALSE(replace_file(path, "second", 0666).has_value());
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
  ASSERT_FALSE(replace_file(link, "record", 0666).has_value());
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
  const auto error = replace_file(dir, "record", 0666);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code(), EISDIR);
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{"taken"});

  const auto missing = replace_file(tmp.path() + "/no/such/dir/file", "record", 0666);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->code(), ENOENT);
}

// The directory of the path is checked, not the path: a file that is not
// there yet is fine, a directory that is missing or a file is not. (A
// directory without write permission is refused only to a user other than
// root; the end-to-end tests run that as another user.)
TEST(CheckReplaceable, ChecksTheDirectoryThatWouldHoldTheFile) {
  const ScopedTempDir tmp("dovi-file");
  std::ofstream(tmp.path() + "/plain") << "a file";
  struct Case {
    std::string path;
    int code;  // 0: replaceable
  };
  const Case cases[] = {
      {tmp.path() + "/new.prom", 0},
      {tmp.path() + "/plain", 0},
      {tmp.path() + "/", 0},
      {"relative-name", 0},  // the working directory
      {tmp.path() + "/missing/new.prom", ENOENT},
      {tmp.path() + "/plain/new.prom", ENOTDIR},
  };
  for (const Case& c : cases) {
    const auto error = check_replaceable(c.path);
    EXPECT_EQ(error ? error->code().value_or(-1) : 0, c.code) << c.path;
  }
}

// Temporary files that killed runs left beside the file are removed when it
// is replaced: only regular files of the user's own, named as the
// replacement names them and not written for a minute.
TEST(ReplaceFile, RemovesStaleTemporaryFilesOfEarlierRuns) {
  const ScopedTempDir tmp("dovi-file");
  const std::string dir = tmp.path() + "/";
  const auto make = [&](const std::string& name, std::int64_t age_seconds) {
    std::ofstream(dir + name) << "partial";
    const struct timespec times[2] = {{::time(nullptr) - age_seconds, 0},
                                      {::time(nullptr) - age_seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir + name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  make(".out.json.AbC123", 120);  // stale: removed
  make(".out.json.Fresh1", 10);   // a run may still be writing it
  make(".out.json.Ab-123", 120);  // not a name the replacement makes
  make(".out.json.AbC1234", 120);
  make(".other.json.AbC123", 120);  // another file's
  make("out.json.AbC123", 120);
  fs::create_directory(dir + ".out.json.Dir123");
  ASSERT_EQ(::symlink("out.json", (dir + ".out.json.Lnk123").c_str()), 0);
  std::set<std::string> kept = {".out.json.Fresh1",   ".out.json.Ab-123", ".out.json.AbC1234",
                                ".other.json.AbC123", "out.json.AbC123",  ".out.json.Dir123",
                                ".out.json.Lnk123",   "out.json"};
  if (::geteuid() == 0) {
    make(".out.json.Nobody", 120);  // someone else's
    ASSERT_EQ(::chown((dir + ".out.json.Nobody").c_str(), 65534, 65534), 0);
    kept.insert(".out.json.Nobody");
  }
  ASSERT_FALSE(replace_file(dir + "out.json", "record", 0644).has_value());
  EXPECT_EQ(names_in(tmp.path()), kept);
}

// Past the file size limit, the write fails with EFBIG rather than killing
// the process, and the new file is removed.
TEST(ReplaceFile, WritePastTheFileSizeLimitFailsAndLeavesNothing) {
  const ScopedTempDir tmp("dovi-file");
  const std::string path = tmp.path() + "/out.json";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const struct rlimit none = {0, 0};
    ::setrlimit(RLIMIT_FSIZE, &none);
    ignore_file_size_signal();
    const auto error = replace_file(path, "record", 0644);
    ::_exit(error ? error->code().value_or(1) : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), EFBIG);
  EXPECT_EQ(names_in(tmp.path()), std::set<std::string>{});
}

TEST(OpenRegularFile, GivesTheStatusOrRefusesWhatIsNotRegular) {
  const ScopedTempDir tmp("dovi-file");
  const std::string path = tmp.path() + "/f", fifo = tmp.path() + "/fifo";
  const std::string zero = tmp.path() + "/zero", link = tmp.path() + "/link";
  std::ofstream(path, std::ios::binary) << std::string(1000, 'a');
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);

  const auto opened = open_regular_file(path);
  ASSERT_TRUE(opened.ok()) << opened.error().display_text();
  EXPECT_EQ(opened.value().status.st_size, 1000);
  EXPECT_EQ(opened.value().status.st_uid, ::geteuid());

  const struct {
    std::string path;
    int flags;
    std::string message;
  } cases[] = {
      {fifo, 0, "not a regular file"},  // and no wait for a writer
      {zero, 0, "not a regular file"},
      {"/dev/zero", 0, "not a regular file"},
      {tmp.path(), 0, "Is a directory (os error 21)"},
      {tmp.path() + "/missing", 0, "No such file or directory (os error 2)"},
      {link, O_NOFOLLOW, "Too many levels of symbolic links (os error 40)"},
      {zero, O_NOFOLLOW, "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    const auto refused = open_regular_file(c.path, c.flags);
    ASSERT_FALSE(refused.ok()) << c.path;
    EXPECT_EQ(refused.error().display_text(), c.message) << c.path;
  }
}

// What one pread at offset 0 makes of each kind of file: a regular file up
// to the limit is read, and none of the others is ever read as one.
TEST(BoundedReader, ReadsRegularFilesAndRefusesTheRest) {
  const ScopedTempDir tmp("dovi-file");
  const std::string fits = tmp.path() + "/fits", over = tmp.path() + "/over";
  const std::string empty = tmp.path() + "/empty", fifo = tmp.path() + "/fifo";
  std::ofstream(fits, std::ios::binary) << "0123456789";
  std::ofstream(over, std::ios::binary) << "0123456789x";
  std::ofstream(empty, std::ios::binary).close();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A FIFO with a writer that has written: its bytes are never taken.
  const int fifo_read = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const int fifo_write = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fifo_write, 0);
  ASSERT_EQ(::write(fifo_write, "0123", 4), 4);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::write(pipe_fds[1], "0123", 4), 4);

  BoundedReader reader(10);
  const auto read_path = [&reader](const std::string& path) {
    auto fd = open_input_at(AT_FDCWD, path.c_str());
    if (!fd) return "open: " + fd.error().display_text();
    auto text = reader.read(fd.value().get());
    return text ? "read: " + std::string(text.value()) : text.error().display_text();
  };
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {over, "File too large (os error 27)"},
      {fits, "read: 0123456789"},
      {empty, "read: "},
      {fifo, "not a regular file"},
      {"/proc/self/fd/" + std::to_string(pipe_fds[0]), "not a regular file"},
      {"/dev/zero", "File too large (os error 27)"},
      {"/dev/null", "read: "},
      {tmp.path(), "Is a directory (os error 21)"},
      {"/proc/self/mem", "Input/output error (os error 5)"},
      {tmp.path() + "/missing", "open: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_path(c.path), c.expected) << c.path;
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ::close(fifo_write);
  ::close(fifo_read);

  // A socket is no file either.
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  ASSERT_EQ(::write(sockets[1], "0123", 4), 4);
  const auto from_socket = reader.read(sockets[0]);
  ASSERT_FALSE(from_socket.ok());
  EXPECT_EQ(from_socket.error().display_text(), "not a regular file");
  ::close(sockets[0]);
  ::close(sockets[1]);

  const auto dir = open_input_at(AT_FDCWD, tmp.path().c_str(), O_DIRECTORY);
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(read_path(fits), "read: 0123456789");
  auto fd = open_input_at(dir.value().get(), "fits");
  ASSERT_TRUE(fd.ok());
  EXPECT_EQ(reader.read(fd.value().get()).value(), "0123456789");
}

}  // namespace
}  // namespace dovi
