/*
 * Holds either an errno value or a fixed message in one variant, and derives both the code and the
 * display text from whichever is set.
 */
#include "util/io_error.h"

#include <cerrno>
#include <cstring>

namespace dovi {
namespace {

// strerror_r has two signatures; these overloads pick the right result.
[[maybe_unused]] const char* strerror_result(int rc, const char* buffer) {
  return rc == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* strerror_result(const char* text, const char*) { return text; }

}  // namespace

// Call it right after the failed call, before anything else can change errno.
IoError IoError::from_errno() { return IoError(errno); }

IoError IoError::without_code(const char* message) { return IoError(message); }

bool IoError::is_no_such_path() const {
  const std::optional<int> number = code();
  // An empty optional equals none of these numbers, so a failure without a code gives false.
  return number == ENOENT || number == ENOTDIR || number == ELOOP || number == ENAMETOOLONG;
}

std::optional<int> IoError::code() const {
  if (const int* code = std::get_if<int>(&error_)) return *code;
  return std::nullopt;
}

std::string IoError::display_text() const {
  if (const auto* message = std::get_if<const char*>(&error_)) return *message;
  const int code = std::get<int>(error_);
  char buffer[256];
  // The GNU strerror_r may return a static string and leave the buffer untouched, so its returned
  // pointer must be used.
  const char* text = strerror_result(strerror_r(code, buffer, sizeof buffer), buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace dovi
