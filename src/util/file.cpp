#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dovi {
namespace {

constexpr std::size_t kMaxRead = 0x7ffff000;  // the most one read() transfers on Linux

}  // namespace

bool read_file_at(int dir_fd, const char* path, std::string& contents) {
  const int fd = ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  std::size_t size = 0;
  bool regular = false;
  if (::fstat(fd, &st) == 0) {
    regular = S_ISREG(st.st_mode);
    if (st.st_size > 0) size = static_cast<std::size_t>(st.st_size);
  }
  contents.resize(size + 1);  // one spare byte shows the end of file in one read
  std::size_t used = 0;
  bool ok = true;
  for (;;) {
    if (used == contents.size()) contents.resize(contents.size() * 2 + 4096);
    const std::size_t wanted = contents.size() - used;
    const ssize_t n = ::read(fd, contents.data() + used, wanted);
    if (n > 0) {
      used += static_cast<std::size_t>(n);
      // A regular file reads short only at its end (or at Linux's cap on
      // one read), so no further read is needed to see the end.
      if (regular && static_cast<std::size_t>(n) < wanted && wanted <= kMaxRead) break;
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  contents.resize(used);
  return ok;
}

bool read_file(const std::string& path, std::string& contents) {
  return read_file_at(AT_FDCWD, path.c_str(), contents);
}

std::optional<IoError> write_file(const std::string& path, std::string_view contents) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return IoError::from_errno();
  std::optional<IoError> error;
  while (!contents.empty()) {
    const ssize_t n = ::write(fd, contents.data(), contents.size());
    if (n > 0) {
      contents.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      error = IoError{0, "failed to write whole buffer"};
      break;
    } else if (errno != EINTR) {
      error = IoError::from_errno();
      break;
    }
  }
  if (::close(fd) != 0 && !error && errno != EINTR) error = IoError::from_errno();
  return error;
}

}  // namespace dovi
