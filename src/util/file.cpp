#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "util/output.h"

namespace dovi {
namespace {

constexpr std::size_t kMaxRead = 0x7ffff000;  // the most one read() transfers on Linux

// read() that resumes after a signal.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

int open_input_at(int dir_fd, const char* path) {
  return ::openat(dir_fd, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

std::variant<int, IoError> open_regular_file(const std::string& path, RegularFileInfo* info) {
  const int fd = open_input_at(AT_FDCWD, path.c_str());
  if (fd < 0) return IoError::from_errno();
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    IoError error = IoError::from_errno();
    ::close(fd);
    return error;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return IoError{EISDIR, {}};
    return IoError{0, "not a regular file"};
  }
  if (info != nullptr) *info = {st.st_size, st.st_uid};
  return fd;
}

BoundedReader::BoundedReader(std::size_t limit) : limit_(std::min(limit, kMaxRead - 1)) {}

BoundedReader::Outcome BoundedReader::read_at(int dir_fd, const char* path) {
  size_ = 0;
  const int fd = open_input_at(dir_fd, path);
  if (fd < 0) return Outcome::kFailed;
  // Left uninitialised: only the pages a read fills are ever touched.
  if (!buffer_) buffer_.reset(new char[limit_ + 1]);
  const ssize_t n = read_some(fd, buffer_.get(), limit_ + 1);
  ::close(fd);
  if (n < 0) return Outcome::kFailed;
  if (static_cast<std::size_t>(n) > limit_) return Outcome::kTooLarge;
  size_ = static_cast<std::size_t>(n);
  return Outcome::kRead;
}

bool read_regular_file(const std::string& path, std::size_t limit, std::string& contents,
                       RegularFileInfo* info) {
  contents.clear();
  RegularFileInfo status;
  auto opened = open_regular_file(path, &status);
  if (!std::holds_alternative<int>(opened)) return false;
  const int fd = std::get<int>(opened);
  if (info != nullptr) *info = status;
  limit = std::min(limit, kMaxRead - 1);
  bool ok = status.size >= 0 && static_cast<std::size_t>(status.size) <= limit;
  // One spare byte shows the end of the file in the first read; a file that
  // grew since its status is followed up to the limit.
  std::size_t capacity = ok ? static_cast<std::size_t>(status.size) + 1 : 0;
  std::size_t used = 0;
  while (ok) {
    contents.resize(capacity);
    const ssize_t n = read_some(fd, contents.data() + used, capacity - used);
    if (n < 0) {
      ok = false;
    } else if (n == 0) {
      break;
    } else {
      used += static_cast<std::size_t>(n);
      if (used > limit) {
        ok = false;
      } else if (used < capacity) {
        break;  // a regular file reads short only at its end
      } else {
        capacity = std::min(capacity * 2, limit + 1);
      }
    }
  }
  ::close(fd);
  contents.resize(ok ? used : 0);
  return ok;
}

std::optional<IoError> replace_file(const std::string& path, std::string_view contents) {
  const std::size_t slash = path.rfind('/');
  std::string temp = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  temp.append(".").append(path, slash == std::string::npos ? 0 : slash + 1).append(".XXXXXX");
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return IoError::from_errno();

  const mode_t mask = ::umask(0);
  ::umask(mask);
  std::optional<IoError> error;
  if (::fchmod(fd, 0666 & ~mask) != 0) error = IoError::from_errno();
  if (!error) error = write_all(fd, contents);
  if (::close(fd) != 0 && !error && errno != EINTR) error = IoError::from_errno();
  if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = IoError::from_errno();
  if (error) ::unlink(temp.c_str());
  return error;
}

}  // namespace dovi
