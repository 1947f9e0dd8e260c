#include "util/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dovi {

bool read_file(const std::string& path, std::string& contents) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  std::size_t size = 0;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) size = static_cast<std::size_t>(st.st_size);
  contents.resize(size + 1);  // one spare byte shows the end of file in one read
  std::size_t used = 0;
  bool ok = true;
  for (;;) {
    if (used == contents.size()) contents.resize(contents.size() * 2 + 4096);
    const ssize_t n = ::read(fd, contents.data() + used, contents.size() - used);
    if (n > 0) {
      used += static_cast<std::size_t>(n);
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
