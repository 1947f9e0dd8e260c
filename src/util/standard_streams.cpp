/*
 * Keeps the numbers 0 to 2 taken from the start, and moves a later descriptor out of that range
 * when one of them could not be held.
 */
#include "util/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace dovi {

void hold_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd`, since those below it are open.
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) return;
    if (null != fd) {
      ::close(null);
      return;
    }
  }
}

FileDescriptor above_standard_descriptors(FileDescriptor fd) {
  if (!fd.is_open() || fd.get() > STDERR_FILENO) return fd;
  FileDescriptor moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  // close() may change errno, which must still tell why the copy failed.
  const int saved = errno;
  fd.close();
  errno = saved;
  return moved;
}

}  // namespace dovi
