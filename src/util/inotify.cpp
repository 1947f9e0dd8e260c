/*
 * Wraps one non-blocking inotify descriptor: watches are added and removed on it, and a read
 * drains its queue through a callback. Events carry the watch number that adding the watch
 * returned, which is how a caller ties them to a path.
 */
#include "util/inotify.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "util/standard_streams.h"

namespace dovi {

Result<Inotify, IoError> Inotify::open() {
  FileDescriptor fd =
      above_standard_descriptors(FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)));
  if (!fd.is_open()) return IoError::from_errno();
  return Inotify(std::move(fd));
}

Result<int, IoError> Inotify::add_watch(const std::string& path, std::uint32_t mask) {
  const int wd = ::inotify_add_watch(fd_.get(), path.c_str(), mask);
  if (wd < 0) return IoError::from_errno();
  return wd;
}

void Inotify::remove_watch(int wd) { (void)::inotify_rm_watch(fd_.get(), wd); }

// Reads until the queue is empty, so events arriving meanwhile are delivered too. An error can
// follow events already handed to the callback.
std::optional<IoError> Inotify::read_events(
    const std::function<void(const InotifyEvent&)>& on_event) {
  // Room for many events at once; each is a header and a padded name of at
  // most NAME_MAX + 1 bytes, so one always fits.
  alignas(struct inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return std::nullopt;
      return IoError::from_errno();
    }
    if (n == 0) return std::nullopt;
    std::size_t at = 0;
    while (at + sizeof(struct inotify_event) <= static_cast<std::size_t>(n)) {
      struct inotify_event header;
      std::memcpy(&header, buffer + at, sizeof header);
      const char* name = buffer + at + sizeof header;
      // The name points into the buffer, which the next read overwrites, so a callback must copy
      // what it keeps. The length counts NUL padding: "Pkgfile" comes with 16 bytes, and strnlen
      // cuts it to 7.
      on_event(
          {header.wd, header.mask,
           header.len ? std::string_view(name, ::strnlen(name, header.len)) : std::string_view()});
      // Steps over the padding as well: 16 + 16 = 32 bytes for "Pkgfile".
      at += sizeof header + header.len;
    }
  }
}

}  // namespace dovi
