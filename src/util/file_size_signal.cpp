/*
 * Ignoring the signal applies to every thread and is inherited across fork and exec.
 */
#include "util/file_size_signal.h"

#include <signal.h>

namespace dovi {

void ignore_file_size_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace dovi
