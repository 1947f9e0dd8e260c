// The error result of a whole run. The process writes "Error: " and the
// debug form, then destroys the value, which releases whatever it owns.
#pragma once

#include <memory>
#include <string>

namespace dovi {

class RunError {
 public:
  virtual ~RunError() = default;
  /// What the process writes after "Error: " before it exits with status 1.
  virtual std::string debug_form() const = 0;
};

/// Null means success.
using RunResult = std::unique_ptr<RunError>;

}  // namespace dovi
