// The JSON line for status bars: the count, the state of the run as the
// bar's icon key and CSS class, and the report as a Pango markup tooltip.
#pragma once

#include <string>
#include <string_view>

#include "report/report.h"

namespace dovi {

/// `text` with "&", "<" and ">" written as Pango markup entities.
std::string escape_markup(std::string_view text);

/// One line, a JSON object with the keys "text", "alt", "class" and
/// "tooltip" in this order, then a line feed. The text is the number of
/// rows. The state is "error" when the installed list or the ports could
/// not be read, else "updates" when there are rows, else "none". The
/// tooltip is the installed list's error alone, or the ports' error and a
/// line feed before the table, or the table alone, in <tt>; every part
/// escaped, and control characters in the table shown as "?". Invalid UTF-8 is written as U+FFFD.
std::string json_output(const Report& report);

/// The line for a run that stops before it has a report: count 0, state
/// "error", `message` as the tooltip.
std::string json_stop_output(std::string_view message);

}  // namespace dovi
