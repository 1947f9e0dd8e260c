// The print mode: the number of report rows, behind an icon, the whole
// report as a table, or the JSON line for status bars.
#pragma once

#include <optional>
#include <string>

#include "main/command_line.h"
#include "report/report.h"
#include "util/io_error.h"

namespace dovi {

/// What the print mode writes for `report` in `form`. For a `terminal`, the
/// table shows every control character as "?"; the JSON line always does.
std::string print_output(const Report& report, OutputForm form, bool terminal = false);

/// Writes print_output to standard output, for a terminal when isatty(3)
/// says it is one; the write's error otherwise.
std::optional<IoError> print_mode(const Report& report, OutputForm form);

}  // namespace dovi
