// The standard descriptors 0, 1 and 2 held by their number, so that no
// descriptor the process opens later (a file it reads, the watch's
// inotify or signalfd) takes the number of a closed standard stream and
// gets what was meant for that stream.
//
// System calls: fcntl(F_GETFD) on 0, 1 and 2, open() of /dev/null for each
// closed one, fcntl(F_DUPFD_CLOEXEC) for a descriptor below 3, close().
#pragma once

#include "util/file_descriptor.h"

namespace dovi {

/// Opens /dev/null for reading on each of descriptors 0, 1 and 2 that is
/// not open: a write there then fails with EBADF, as on a closed one, and
/// poll() finds nothing to report on it. Done once, first thing.
void hold_standard_descriptors();

/// `fd`, or, when it is 0, 1 or 2 (a standard stream was closed and could
/// not be held), a copy of it at 3 or above with close-on-exec, `fd`
/// closed; one not open, errno set, when no copy can be made. For a
/// descriptor the process keeps.
FileDescriptor above_standard_descriptors(FileDescriptor fd);

}  // namespace dovi
