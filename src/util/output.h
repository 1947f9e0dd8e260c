// Writing whole texts to file descriptors and to the standard streams, and
// whether standard output is a terminal.
//
// System calls: write(), poll() for a write that waits beside a stop
// descriptor, isatty().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/io_error.h"
#include "util/result.h"

namespace dovi {

/// Writes all of `text` to `fd`, resuming after a signal or a short write.
[[nodiscard]] std::optional<IoError> write_all(int fd, std::string_view text);

/// Writes all of `text` to standard output (EPIPE when the reader went away).
[[nodiscard]] std::optional<IoError> write_stdout(std::string_view text);

/// Writes `text` to standard error; failures there cannot be reported.
void write_stderr(std::string_view text);

/// How write_all_polled() ended when it did not fail.
enum class PolledWrite : std::uint8_t {
  kWritten,  ///< all of the text
  kStopped,  ///< the stop descriptor became readable first
};

/// Why write_all_polled() failed: write() failed or the reader went away
/// (kWrite), or poll() itself failed (kWait).
struct PolledWriteError {
  enum class Step : std::uint8_t { kWrite, kWait };
  Step step;
  IoError error;

  std::string display_text() const { return error.display_text(); }
};

/// Writes all of `text` to `fd` and never blocks in write(), so that a reader
/// who stopped reading cannot hold the caller: it polls for room beside
/// `stop_fd` (-1 for none), then writes at most PIPE_BUF bytes, which a pipe
/// with room takes whole; the descriptor's flags are left as they are. Ends
/// with kStopped once `stop_fd` is readable, the text perhaps written in part.
/// EPIPE when poll() saw the reader go away (POLLERR or POLLHUP).
Result<PolledWrite, PolledWriteError> write_all_polled(int fd, std::string_view text, int stop_fd);

/// Writes `text` to standard error as write_all_polled() does, so a stalled
/// reader cannot hold the caller past an end signal; failures cannot be
/// reported. False when `stop_fd` became readable first.
bool write_stderr_polled(std::string_view text, int stop_fd);

bool stdout_is_terminal();

}  // namespace dovi
