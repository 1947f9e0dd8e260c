/*
 * Turns one faccessat check into yes or no, any failure being no.
 */
#include "util/search_permission.h"

#include <fcntl.h>
#include <unistd.h>

namespace dovi {

bool may_search_directory(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

}  // namespace dovi
