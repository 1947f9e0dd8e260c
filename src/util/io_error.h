// A failed I/O step and its display text: a system error is shown as
// "<message> (os error N)", a failure without an error number by its fixed
// message alone.
//
// System calls: none (strerror_r(3) names an errno value).
#pragma once

#include <optional>
#include <string>
#include <variant>

namespace dovi {

class IoError {
 public:
  /// The system error with errno value `code`.
  explicit IoError(int code) : error_(code) {}

  /// The system error of the current errno.
  static IoError from_errno();

  /// A failure that the system gives no error number for, such as a write
  /// that makes no progress; `message`, a string literal that is kept by
  /// its address, is its whole display text.
  static IoError without_code(const char* message);

  /// The errno value; nothing for a failure without one.
  std::optional<int> code() const;

  /// Whether the path of a failed call leads nowhere, as every path below it
  /// would: ENOENT, ENOTDIR, ELOOP or ENAMETOOLONG.
  bool is_no_such_path() const;

  /// The C library's text for the error number, then " (os error N)"; the
  /// fixed message of a failure without a number.
  std::string display_text() const;

 private:
  explicit IoError(const char* message) : error_(message) {}

  std::variant<int, const char*> error_;  // the errno value, or the fixed message
};

}  // namespace dovi
