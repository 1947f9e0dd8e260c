// What print writes, and the watch again on each change: the number of
// report rows, behind an icon, the whole report as a table, the JSON line
// for status bars, or the metrics for Prometheus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "report/report.h"

namespace dovi {

/// What print writes: the count, the count behind an icon, the table, the
/// JSON line for status bars, or the metrics (print only).
enum class OutputForm { kCount, kIcon, kLong, kJson, kMetrics };

/// What print writes for `report` in `form`, the metrics with `checked_at`
/// as the time of the check. For a `terminal`, the table shows every
/// control character as "?"; the JSON line and the metrics always do.
std::string print_output(const Report& report, OutputForm form, bool terminal = false,
                         std::optional<std::uint64_t> checked_at = std::nullopt);

/// What print writes in `form` for a run that stops before it has a report,
/// because of `message`: the JSON line saying so, the metrics of a failed
/// check at `checked_at`, nothing in the other forms.
std::string print_stop_output(OutputForm form, const std::string& message,
                              std::optional<std::uint64_t> checked_at);

}  // namespace dovi
