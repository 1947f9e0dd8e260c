#include "main/print_mode.h"

#include "util/output.h"

namespace dovi {

std::optional<IoError> print_mode(const Report& report, OutputForm form,
                                  std::optional<std::uint64_t> checked_at) {
  // Names and versions come from files anyone may have written; a terminal
  // must not take their control characters as commands.
  return write_stdout(print_output(report, form, stdout_is_terminal(), checked_at));
}

}  // namespace dovi
