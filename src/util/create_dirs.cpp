/*
 * Makes a directory path from the top down, one mkdir for each prefix, and judges the last step by
 * whether a directory is there afterwards.
 */
#include "util/create_dirs.h"

#include <sys/stat.h>

#include <cerrno>

namespace dovi {
namespace {

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<IoError> create_dir_all(const std::string& dir) {
  if (dir.empty() || is_directory(dir)) return std::nullopt;
  // Each prefix that ends before a "/" is a parent to make first.
  for (std::size_t end = dir.find('/', 1); end != std::string::npos; end = dir.find('/', end + 1)) {
    const std::string parent = dir.substr(0, end);
    if (::mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST) return IoError::from_errno();
  }
  if (::mkdir(dir.c_str(), 0777) == 0) return std::nullopt;
  // Taken before is_directory, whose stat may overwrite errno. For "a/b/" the loop has already
  // made "a/b", so this mkdir fails with EEXIST and the check below turns that into success.
  const IoError error = IoError::from_errno();
  if (is_directory(dir)) return std::nullopt;
  return error;
}

}  // namespace dovi
