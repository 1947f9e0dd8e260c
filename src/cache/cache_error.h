// The error of a cache step (a read, an encoding, a write), and its display
// text in the messages of a run.
#pragma once

#include <string>

#include "util/io_error.h"

namespace dovi {

struct CacheError {
  enum class Kind { Io, Serialization, SystemTime };

  Kind kind;
  std::string description;  ///< the underlying error's display text

  static CacheError io(const IoError& error) { return {Kind::Io, error.display_text()}; }
  static CacheError serialization(std::string what) {
    return {Kind::Serialization, std::move(what)};
  }

  /// "IO error: ...", "Serialization error: ..." or "System time error: ...".
  std::string display_text() const;
};

}  // namespace dovi
