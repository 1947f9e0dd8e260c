/*
 * Answers whether a path leads to something by status calls alone, keeping a directory known to be
 * absent apart from one that could not be examined.
 */
#include "util/path_exists.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace dovi {

bool path_exists_at(int dir_fd, const char* path) {
  struct stat st;
  return ::fstatat(dir_fd, path, &st, 0) == 0;
}

bool no_directory_at(const char* path) {
  struct stat st;
  if (::stat(path, &st) == 0) return !S_ISDIR(st.st_mode);
  return errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG;
}

}  // namespace dovi
