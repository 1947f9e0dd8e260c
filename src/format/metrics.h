// The report in the Prometheus text exposition format, for node_exporter's
// textfile collector: the number of packages that differ, a series for
// each of them, whether a source could not be read, and when the check ran.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "report/report.h"

namespace dovi {

/// The metrics of `report`, checked at `checked_at` (seconds since the
/// epoch; the time's series is left out without one):
/// - `dovi_updates_pending`, the number of rows;
/// - `dovi_update_info{package,installed,available} 1` for each row, the
///   versions as the table shows them ("unknown", "N/A"); a row whose
///   labels equal an earlier one's is not written again, as a collector
///   refuses a series given twice;
/// - `dovi_error{reason} 0|1` for each reason, always written, 1 where
///   "database" (the installed list), "prt_get_conf" or "cache_path"
///   could not be read or set up;
/// - `dovi_prtdir_missing{prtdir} 1` for each of the report's missing
///   prtdirs, each label once (two values may escape alike);
/// - `dovi_last_check_timestamp_seconds`.
/// Every metric has its "# HELP" and "# TYPE" lines.
std::string metrics_output(const Report& report, std::optional<std::uint64_t> checked_at);

/// The metrics of a run that stops before it has a report because the
/// cache path cannot be set up: no packages, the error "cache_path".
std::string metrics_stop_output(std::optional<std::uint64_t> checked_at);

/// `text` as a label value between double quotes: backslash, double quote
/// and line feed escaped, other control characters shown as "?", and a
/// byte sequence that is not UTF-8 as U+FFFD.
std::string metrics_label_value(std::string_view text);

}  // namespace dovi
