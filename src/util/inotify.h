// The inotify instance of a run: watches on directories by path, and their
// events read in bulk from one non-blocking descriptor.
//
// System calls: inotify_init1 (IN_NONBLOCK | IN_CLOEXEC) once, kept above
// the standard descriptors (above_standard_descriptors),
// inotify_add_watch and inotify_rm_watch per watch, read() on the
// descriptor for the events, close() at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/file_descriptor.h"
#include "util/io_error.h"
#include "util/result.h"

namespace dovi {

/// One event as the kernel gives it: the watch it came from (-1 for
/// IN_Q_OVERFLOW), its mask, and the name of the entry in a watched
/// directory it concerns (empty for the directory itself).
struct InotifyEvent {
  int wd = -1;
  std::uint32_t mask = 0;
  std::string_view name;
};

class Inotify {
 public:
  /// A new instance, or the failure of inotify_init1 (EMFILE: the user's
  /// instances or the process's descriptors are used up).
  static Result<Inotify, IoError> open();

  /// The descriptor to poll for POLLIN.
  int fd() const { return fd_.get(); }

  /// The watch descriptor for `path` with `mask` (a path already watched
  /// gives its descriptor again, its mask replaced), or the failure: ENOENT
  /// or ENOTDIR for a path that is not there, ENOSPC when max_user_watches
  /// is reached.
  Result<int, IoError> add_watch(const std::string& path, std::uint32_t mask);

  /// Removes a watch; the kernel then queues IN_IGNORED for it.
  void remove_watch(int wd);

  /// Calls `on_event` for every event queued now, in order; nothing when
  /// the queue is empty (EAGAIN) or was read, the read's error otherwise.
  std::optional<IoError> read_events(const std::function<void(const InotifyEvent&)>& on_event);

 private:
  explicit Inotify(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;
};

}  // namespace dovi
