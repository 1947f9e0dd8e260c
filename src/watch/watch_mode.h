// The watch mode: the print mode's line for the report, written again each
// time it would change, until the reader of standard output goes away or
// SIGTERM, SIGINT or SIGHUP comes. It waits in poll() while nothing
// changes; the events of a burst are let settle for a short quiet period
// before one line is written. When changes cannot be watched (no inotify
// instance, or a watch cannot be added) it says so once on standard error
// and checks everything again at a fixed interval.
//
// System calls: those of LiveReport, poll() on standard output, the end
// signals' descriptor and the inotify descriptor, write() to standard
// output and standard error.
#pragma once

#include <optional>
#include <string>

#include "format/print_output.h"
#include "util/io_error.h"
#include "watch/live_report.h"

namespace dovi {

/// How the mode ended: nothing after an end signal, else the error of the
/// line that could not be written (EPIPE also when poll() saw the reader
/// go away before a write).
struct WatchEnd {
  std::optional<IoError> write_error;
};

/// The full re-check interval when changes cannot be watched, in seconds.
inline constexpr int kRecheckSeconds = 60;

/// Runs the mode on `sources`, writing the line of `form`, until its end.
WatchEnd watch_mode(const ReportSources& sources, OutputForm form);

}  // namespace dovi
