// How many descriptors the process may hold, so that a cache of open
// directories can stay below it.
#pragma once

#include <cstddef>

namespace dovi {

/// The soft RLIMIT_NOFILE (getrlimit(2)): descriptors from 0 up to it can
/// be opened. SIZE_MAX when it is unlimited or cannot be read.
std::size_t descriptor_limit();

/// Whether an open failed for want of a descriptor: the process's (EMFILE)
/// or the system's (ENFILE) are all in use.
bool is_out_of_descriptors(int error);

}  // namespace dovi
