/*
 * Writes whole texts by dropping what each write() took from the front and going round until
 * nothing is left. The plain form may block in write(), while the polled form waits for room
 * beside a stop descriptor first and keeps failures of writing and of waiting apart.
 */
#include "util/output.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/poll_wait.h"

namespace dovi {

std::optional<IoError> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      // Without this exit, a write() that takes nothing would repeat forever.
      return IoError::without_code("failed to write whole buffer");
    } else if (errno != EINTR) {
      return IoError::from_errno();
    }
  }
  return std::nullopt;
}

std::optional<IoError> write_stdout(std::string_view text) {
  return write_all(STDOUT_FILENO, text);
}

void write_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

PolledWrite write_all_polled(int fd, std::string_view text, int stop_fd) {
  while (!text.empty()) {
    // Both entries are rebuilt each round; empty text returns before any poll, so the stop
    // descriptor is then not looked at.
    pollfd fds[2] = {{fd, POLLOUT, 0}, {stop_fd, POLLIN, 0}};
    if (auto error = wait_for_descriptors(fds, -1)) return {false, std::nullopt, std::move(error)};
    // Checked first, so a stop wins even when there is room to write.
    if (fds[1].revents & POLLIN) return {true, std::nullopt, std::nullopt};
    if (fds[0].revents & POLLNVAL) return {false, IoError(EBADF), std::nullopt};
    if (fds[0].revents & (POLLERR | POLLHUP)) return {false, IoError(EPIPE), std::nullopt};
    // An interrupted wait leaves no events set and comes through here to poll again.
    if (!(fds[0].revents & POLLOUT)) continue;
    const ssize_t n = ::write(fd, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      // EINTR and EAGAIN fall through instead, and the same bytes are tried again after the next
      // poll.
      return {false, IoError::without_code("failed to write whole buffer"), std::nullopt};
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return {false, IoError::from_errno(), std::nullopt};
    }
  }
  return {};
}

bool write_stderr_polled(std::string_view text, int stop_fd) {
  return !write_all_polled(STDERR_FILENO, text, stop_fd).stopped;
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace dovi
