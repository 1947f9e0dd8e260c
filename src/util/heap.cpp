/*
 * Fixes malloc's mmap threshold, clamped to INT_MAX because mallopt takes an int.
 */
#include "util/heap.h"

#include <malloc.h>

#include <climits>

namespace dovi {

void map_blocks_from(std::size_t bytes) {
  ::mallopt(M_MMAP_THRESHOLD, bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes));
}

}  // namespace dovi
