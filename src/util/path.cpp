#include "util/path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace dovi {
namespace {

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool path_exists_at(int dir_fd, const char* path) {
  struct stat st;
  return ::fstatat(dir_fd, path, &st, 0) == 0;
}

bool no_directory_at(const char* path) {
  struct stat st;
  if (::stat(path, &st) == 0) return !S_ISDIR(st.st_mode);
  return IoError::from_errno().is_no_such_path();
}

bool may_search_directory(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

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

std::optional<IoError> create_dir_all(const std::string& dir) {
  if (dir.empty() || is_directory(dir)) return std::nullopt;
  // Each prefix that ends before a "/" is a parent to make first.
  for (std::size_t end = dir.find('/', 1); end != std::string::npos; end = dir.find('/', end + 1)) {
    const std::string parent = dir.substr(0, end);
    if (::mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST) return IoError::from_errno();
  }
  if (::mkdir(dir.c_str(), 0777) == 0) return std::nullopt;
  const IoError error = IoError::from_errno();
  if (is_directory(dir)) return std::nullopt;
  return error;
}

}  // namespace dovi
