// A system I/O error and its description "<message> (os error N)".
#pragma once

#include <string>

namespace dovi {

struct IoError {
  int code = 0;         ///< errno value; 0 for an error that has none
  std::string message;  ///< fixed message, used only when `code` is 0

  /// The error from the current errno.
  static IoError from_errno();

  /// The C library's text for the error number, then " (os error N)"; an
  /// error without a number shows its fixed message alone.
  std::string description() const;
};

}  // namespace dovi
