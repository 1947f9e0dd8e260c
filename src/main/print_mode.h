// The print mode: the count of package lines, behind an icon, or the whole
// report as a table.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dovi {

/// What the print mode writes for `report_lines` and the option ("-i" or
/// "--icon": the icon form; "-l" or "--long": the table; else the count).
/// For a `terminal`, every control character of the table is shown as "?".
std::string print_output(const std::vector<std::string>& report_lines,
                         const std::optional<std::string>& option, bool terminal = false);

/// Writes print_output to standard output, a terminal or not.
void print_mode(std::vector<std::string> report_lines, const std::optional<std::string>& option);

}  // namespace dovi
