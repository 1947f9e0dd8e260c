// The JSON line for status bars: the count, the state of the run as the
// bar's icon key and CSS class, and the report as a Pango markup tooltip.
#pragma once

#include <string>
#include <string_view>

#include "report/report.h"

namespace dovi {

/// One line of JSON, keys "text" (the number of rows), "alt" and "class"
/// (the state: "error" when the installed list or the ports could not be
/// read, else "updates" or "none") and "tooltip" (the installed list's
/// error alone, else the ports' error, if any, and a line feed before the
/// table in <tt>, and after it a line `prtdir "VALUE" is not a directory`
/// for each of the report's missing prtdirs), then a line feed. The
/// tooltip is escaped markup, the table shown as
/// report_lines_controls_replaced gives it; bad UTF-8 becomes U+FFFD.
std::string json_output(const Report& report);

/// The line for a run that stops before it has a report: count 0, state
/// "error", `message` as the tooltip.
std::string json_stop_output(std::string_view message);

}  // namespace dovi
