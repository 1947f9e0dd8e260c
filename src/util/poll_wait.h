// Waiting on several descriptors at once.
//
// System calls: poll().
#pragma once

#include <poll.h>

#include <optional>
#include <span>

#include "util/io_error.h"

namespace dovi {

/// Waits in poll() until one of `fds` is ready or `timeout_ms` milliseconds
/// passed (-1: no limit), and leaves what came in their `revents`. A signal
/// that interrupts the wait counts as nothing ready, so the caller looks at
/// its clock and waits again; the failure of poll() otherwise.
[[nodiscard]] std::optional<IoError> wait_for_descriptors(std::span<pollfd> fds, int timeout_ms);

}  // namespace dovi
