/*
 * Wraps poll() so that a signal looks like a wait in which nothing became ready.
 */
#include "util/poll_wait.h"

#include <cerrno>

namespace dovi {

std::optional<IoError> wait_for_descriptors(std::span<pollfd> fds, int timeout_ms) {
  if (::poll(fds.data(), fds.size(), timeout_ms) >= 0) return std::nullopt;
  if (errno != EINTR) return IoError::from_errno();
  // Clears results of an earlier wait, which the caller could take for new ones.
  for (pollfd& fd : fds) fd.revents = 0;
  return std::nullopt;
}

}  // namespace dovi
