// The print mode: the number of report rows, behind an icon, or the whole
// report as a table.
#pragma once

#include <optional>
#include <string>

#include "report/report.h"
#include "util/io_error.h"

namespace dovi {

/// What the print mode writes for `report` and the option ("-i" or
/// "--icon": the icon form; "-l" or "--long": the table; "-j" or "--json":
/// the JSON line for status bars; else the count). For a `terminal`, every
/// control character of the table is shown as "?"; the JSON line escapes
/// them itself.
std::string print_output(const Report& report, const std::optional<std::string>& option,
                         bool terminal = false);

/// Writes print_output to standard output, for a terminal when it is one;
/// the write's error otherwise.
std::optional<IoError> print_mode(const Report& report, const std::optional<std::string>& option);

}  // namespace dovi
