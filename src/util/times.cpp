#include "util/times.h"

#include <sys/stat.h>

#include <ctime>

namespace dovi {

std::optional<std::uint64_t> whole_seconds(const struct timespec& time) {
  if (time.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(time.tv_sec);
}

Result<std::optional<std::uint64_t>, IoError> modification_seconds(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return IoError::from_errno();
  return whole_seconds(st.st_mtim);
}

Result<std::optional<std::uint64_t>, IoError> current_seconds() {
  // File times come from the coarse clock, which lags the fine one by up to
  // a tick: a second read here is never ahead of the file times it is
  // compared with.
  struct timespec now;
  if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return IoError::from_errno();
  return whole_seconds(now);
}

}  // namespace dovi
