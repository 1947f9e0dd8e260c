#include "util/output.h"

#include <unistd.h>

#include <cerrno>

namespace dovi {

std::optional<IoError> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      return IoError::without_code("failed to write whole buffer");
    } else if (errno != EINTR) {
      return IoError::from_errno();
    }
  }
  return std::nullopt;
}

std::optional<IoError> write_stdout(std::string_view text) { return write_all(STDOUT_FILENO, text); }

void write_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace dovi
