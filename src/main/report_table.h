// The report as text lines: a header "Port", "Version", "Available", then a
// line per row, each field filled to its column. The print mode's table and
// the notification body are made of these lines.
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

/// "Port", "Version", "Available" in the report layout.
const std::string& report_header();

/// The header, then the line of each row in order.
std::vector<std::string> report_lines(const Report& report);

}  // namespace dovi
