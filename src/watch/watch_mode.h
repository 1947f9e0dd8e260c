// The watch mode: the print mode's line for the report, written again each
// time it would change, until the reader of standard output goes away or
// SIGTERM, SIGINT or SIGHUP comes. It waits in poll() while nothing
// changes; the events of a burst are let settle for a short quiet period
// before one line is written. A change of the mount table (a tree mounted
// over or under a watched path) is worked off as a lost event queue: by
// reading everything again. A line is written without blocking in write(),
// so that an end signal still ends the mode while the reader has stopped
// reading. When changes cannot be watched (no inotify instance, no mount
// table to poll, or a watch cannot be added) it says so once on standard
// error and checks everything again at a fixed interval.
//
// System calls: those of LiveReport, poll() on standard output, the end
// signals' descriptor, the inotify descriptor and the mount table, and
// the polled writes to standard output and standard error.
#pragma once

#include <optional>
#include <string>

#include "format/print_output.h"
#include "util/io_error.h"
#include "watch/live_report.h"

namespace dovi {

/// How the mode ended: nothing set after an end signal, else the one error
/// that ended it.
struct WatchEnd {
  /// The line could not be written (EPIPE also when poll() saw the reader
  /// go away).
  std::optional<IoError> write_error;
  /// Waiting in poll() failed.
  std::optional<IoError> poll_error;
};

/// The full re-check interval when changes cannot be watched, in seconds.
inline constexpr int kRecheckSeconds = 60;

/// Runs the mode on `sources`, writing the line of `form`, until its end.
WatchEnd watch_mode(const ReportSources& sources, OutputForm form);

}  // namespace dovi
