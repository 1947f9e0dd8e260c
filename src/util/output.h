// Writing whole texts to file descriptors and to the standard streams, and
// whether standard output is a terminal.
//
// System calls: write(), poll() for a write that waits beside a stop
// descriptor, isatty().
#pragma once

#include <optional>
#include <string_view>

#include "util/io_error.h"

namespace dovi {

/// Writes all of `text` to `fd` with write(2), resuming after a signal or a
/// short write; the error of the write that failed otherwise.
std::optional<IoError> write_all(int fd, std::string_view text);

/// Writes all of `text` to standard output; the error of the write that
/// failed otherwise (EPIPE when the reader went away).
std::optional<IoError> write_stdout(std::string_view text);

/// Writes `text` to standard error; failures there cannot be reported.
void write_stderr(std::string_view text);

/// How write_all_polled() ended: all written when nothing is set.
struct PolledWrite {
  bool stopped = false;                ///< the stop descriptor became readable first
  std::optional<IoError> write_error;  ///< write() failed, or the reader went away
  std::optional<IoError> poll_error;   ///< poll() failed
};

/// Writes all of `text` to `fd` and never blocks in write(), so that a
/// reader who stopped reading cannot hold the caller: it waits in poll()
/// for room (POLLOUT) beside `stop_fd` (POLLIN; -1 for none), then writes at
/// most PIPE_BUF bytes, which a pipe with room takes whole. EAGAIN (an `fd`
/// its owner made non-blocking) waits again; the descriptor's flags are
/// left as they are. As soon as `stop_fd` is readable it ends with
/// `stopped`, the text perhaps written in part. EPIPE when poll() saw the
/// reader go away (POLLERR or POLLHUP), EBADF for a descriptor that is not
/// open.
PolledWrite write_all_polled(int fd, std::string_view text, int stop_fd);

/// Writes `text` to standard error as write_all_polled() does, beside
/// `stop_fd`, so that a reader of standard error who stopped reading
/// cannot hold the caller past an end signal; failures there cannot be
/// reported. False when `stop_fd` became readable first.
bool write_stderr_polled(std::string_view text, int stop_fd);

/// Whether standard output is a terminal (isatty(3)).
bool stdout_is_terminal();

}  // namespace dovi
