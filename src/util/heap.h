// How the C library's allocator keeps freed memory.
//
// System calls: none (mallopt() only sets the allocator's threshold).
#pragma once

#include <cstddef>

namespace dovi {

/// Blocks of at least `bytes` are mapped on their own and unmapped when
/// freed, instead of being carved from the heap, which would otherwise keep
/// what its largest use held.
void map_blocks_from(std::size_t bytes);

}  // namespace dovi
