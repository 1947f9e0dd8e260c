/*
 * Asks the system about the process and its user, and adjusts its signal and memory handling; a
 * query that fails gives a fallback value or nothing.
 */
#include "util/process.h"

#include <malloc.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

namespace dovi {

std::size_t descriptor_limit() {
  struct rlimit limit;
  // A failed query, no limit and a limit too large for size_t all give SIZE_MAX.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > SIZE_MAX) {
    return SIZE_MAX;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

bool is_out_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

// With SIGXFSZ ignored, a write past the file size limit fails with EFBIG instead of ending the
// process.
void ignore_file_size_signal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGXFSZ, &action, nullptr);
}

// Blocks of at least this size get their own mapping, which free() returns to the system;
// mallopt() takes an int, hence the cap.
void map_blocks_from(std::size_t bytes) {
  ::mallopt(M_MMAP_THRESHOLD, bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes));
}

std::optional<std::uint64_t> thread_device_sectors() {
  struct rusage usage;
  if (::getrusage(RUSAGE_THREAD, &usage) != 0 || usage.ru_inblock < 0) return std::nullopt;
  return static_cast<std::uint64_t>(usage.ru_inblock);
}

std::optional<std::string> passwd_home_dir() {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  // ERANGE means that the entry did not fit, so the buffer doubles until it does.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  // Copied because pw_dir points into the local buffer.
  return std::string(found->pw_dir);
}

bool is_owned_by_effective_user(const struct stat& status) { return status.st_uid == ::geteuid(); }

}  // namespace dovi
