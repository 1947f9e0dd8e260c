/*
 * Turns a cache error into message text by putting a prefix chosen by its kind before the
 * description.
 */
#include "cache/cache_error.h"

namespace dovi {

std::string CacheError::display_text() const {
  switch (kind) {
    case Kind::Io:
      return "IO error: " + description;
    case Kind::Serialization:
      return "Serialization error: " + description;
    case Kind::SystemTime:
      return "System time error: " + description;
  }
  // Reached only when kind holds none of the enumerators.
  return description;
}

}  // namespace dovi
