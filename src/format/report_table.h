// The report as text lines: a header "Port", "Version", "Available", then a
// line per row, each field filled to its column. The print mode's table,
// the JSON tooltip and the notification body are made of these lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/report.h"

namespace dovi {

/// Three fields of at least 20, 15 and 15 characters, filled on the right
/// with spaces and joined by one space; longer values are written whole.
std::string format_report_line(std::string_view port, std::string_view version,
                               std::string_view available);

/// The header, then the line of each row in order.
std::vector<std::string> report_lines(const Report& report);

/// report_lines with every control character shown as "?"
/// (replace_control_chars), for readers that would act on them: a
/// terminal, or Pango, which ends its text at a NUL.
std::vector<std::string> report_lines_controls_replaced(const Report& report);

}  // namespace dovi
