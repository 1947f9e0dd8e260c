/*
 * Reads the calling thread's block input count with getrusage, treating a negative count as
 * unavailable.
 */
#include "util/device_reads.h"

#include <sys/resource.h>

namespace dovi {

std::optional<std::uint64_t> thread_device_sectors() {
  struct rusage usage;
  if (::getrusage(RUSAGE_THREAD, &usage) != 0 || usage.ru_inblock < 0) return std::nullopt;
  return static_cast<std::uint64_t>(usage.ru_inblock);
}

}  // namespace dovi
