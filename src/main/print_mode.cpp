#include "main/print_mode.h"

#include <unistd.h>

#include "util/output.h"

namespace dovi {

std::optional<IoError> print_mode(const Report& report, OutputForm form) {
  // Names and versions come from files anyone may have written; a terminal
  // must not take their control characters as commands.
  return write_stdout(print_output(report, form, ::isatty(STDOUT_FILENO) == 1));
}

}  // namespace dovi
