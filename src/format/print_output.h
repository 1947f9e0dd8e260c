// The line or table that print writes, and that the watch writes again on
// each change: the number of report rows, behind an icon, the whole report
// as a table, or the JSON line for status bars.
#pragma once

#include <string>

#include "report/report.h"

namespace dovi {

/// What print and the watch write: the count, the count behind an icon,
/// the table, or the JSON line for status bars.
enum class OutputForm { kCount, kIcon, kLong, kJson };

/// What print writes for `report` in `form`. For a `terminal`, the table
/// shows every control character as "?"; the JSON line always does.
std::string print_output(const Report& report, OutputForm form, bool terminal = false);

}  // namespace dovi
