/*
 * Queries the soft descriptor limit and classifies open errors; a failed query gives the largest
 * size, so comparisons need no special case.
 */
#include "util/descriptor_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdint>

namespace dovi {

std::size_t descriptor_limit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > SIZE_MAX) {
    return SIZE_MAX;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

bool is_out_of_descriptors(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace dovi
