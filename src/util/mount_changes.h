// Changes of the process's mount table, as a descriptor to poll:
// /proc/self/mountinfo, opened once. poll() reports POLLPRI | POLLERR once
// after each change and nothing while idle. Each poll() that includes it
// takes the report, so only one wait should poll it.
//
// System calls: open() once, kept above the standard descriptors
// (above_standard_descriptors), close() at the end; nothing is read.
#pragma once

#include <poll.h>

#include <utility>

#include "util/file_descriptor.h"
#include "util/io_error.h"
#include "util/result.h"

namespace dovi {

class MountChanges {
 public:
  /// The events to poll the descriptor for. POLLIN is always reported on
  /// it, so it is not asked for.
  static constexpr short kPollEvents = POLLPRI;

  /// The mount table opened, or the failure (no /proc, say).
  static Result<MountChanges, IoError> open();

  int fd() const { return fd_.get(); }

  /// Whether the `revents` poll() gave for fd() say the table changed since
  /// the poll before.
  static bool changed(short revents) { return (revents & (POLLPRI | POLLERR)) != 0; }

 private:
  explicit MountChanges(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;
};

}  // namespace dovi
