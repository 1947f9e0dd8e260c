#include "util/symlink.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

namespace dovi {

Result<std::string, IoError> read_symlink(const std::string& path) {
  // A target longer than the buffer fills it: try again with a larger one,
  // up to what a path can hold.
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return IoError::from_errno();
    const auto length = static_cast<std::size_t>(n);
    if (length < target.size()) {
      target.resize(length);
      return target;
    }
    if (target.size() >= PATH_MAX) return IoError(ENAMETOOLONG);
    target.resize(target.size() * 2);
  }
}

}  // namespace dovi
