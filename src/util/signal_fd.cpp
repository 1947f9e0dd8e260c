#include "util/signal_fd.h"

#include <signal.h>
#include <sys/signalfd.h>

#include <utility>

#include "util/standard_streams.h"

namespace dovi {

Result<EndSignals, IoError> EndSignals::open() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return IoError::from_errno();
  FileDescriptor fd =
      above_standard_descriptors(FileDescriptor(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC)));
  if (!fd.is_open()) {
    IoError error = IoError::from_errno();
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    return error;
  }
  return EndSignals(std::move(fd));
}

}  // namespace dovi
