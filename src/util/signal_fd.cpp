#include "util/signal_fd.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <utility>

#include "util/standard_streams.h"

namespace dovi {

namespace {

sigset_t end_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

Result<EndSignals, IoError> EndSignals::open() {
  const sigset_t set = end_signal_set();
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

EndSignals::~EndSignals() {
  if (!fd_.is_open()) return;  // moved from
  // A signal that ended the loop may still be pending: it was answered, so
  // it is taken here rather than delivered once unblocked.
  signalfd_siginfo info;
  while (::read(fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
  }
  fd_ = FileDescriptor();
  const sigset_t set = end_signal_set();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace dovi
