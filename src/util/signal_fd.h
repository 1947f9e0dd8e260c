// The end signals of a long run (SIGTERM, SIGINT, SIGHUP) as a descriptor
// to poll: they are blocked and then read from a signalfd, so that one
// comes as an event of the loop's poll() (or of the poll() of a write that
// waits for room, write_all_polled), never in the middle of a step.
//
// They are unblocked again when it goes, so that the writes after the loop
// (main's last "Error: " line to a stderr that may be full) end on them.
//
// System calls: sigprocmask (SIG_BLOCK) and signalfd (SFD_NONBLOCK |
// SFD_CLOEXEC) once, kept above the standard descriptors
// (above_standard_descriptors); read() of the pending ones, close() and
// sigprocmask (SIG_UNBLOCK) at the end.
#pragma once

#include <utility>

#include "util/file_descriptor.h"
#include "util/io_error.h"
#include "util/result.h"

namespace dovi {

class EndSignals {
 public:
  /// Blocks SIGTERM, SIGINT and SIGHUP and opens their signalfd, or the
  /// failure (the signals are then unblocked again).
  static Result<EndSignals, IoError> open();

  EndSignals(EndSignals&&) noexcept = default;
  EndSignals& operator=(EndSignals&&) = delete;
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;
  ~EndSignals();

  /// The descriptor to poll for POLLIN: readable once one of them came.
  int fd() const { return fd_.get(); }

 private:
  explicit EndSignals(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;
};

}  // namespace dovi
