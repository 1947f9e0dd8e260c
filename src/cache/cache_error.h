// The error type of the cache module, also returned by the database reader.
#pragma once

#include <string>

#include "util/io_error.h"

namespace dovi {

struct CacheError {
  enum class Kind { Io, Serialization, SystemTime };

  Kind kind;
  std::string description;  ///< the underlying error's description

  static CacheError io(const IoError& error) { return {Kind::Io, error.description()}; }
  static CacheError serialization(std::string what) { return {Kind::Serialization, std::move(what)}; }

  /// "IO error: ...", "Serialization error: ..." or "System time error: ...".
  std::string display() const;
};

}  // namespace dovi
