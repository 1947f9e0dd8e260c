/*
 * Tests a path with one fstatat call, whose details are discarded.
 */
#include "util/path_exists.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace dovi {

bool path_exists_at(int dir_fd, const char* path) {
  struct stat st;
  return ::fstatat(dir_fd, path, &st, 0) == 0;
}

}  // namespace dovi
