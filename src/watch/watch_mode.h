// The watch mode: the report kept current and handed to a sink at the start
// and after each change, until SIGTERM, SIGINT or SIGHUP, the sink's reader
// goes away or the sink cannot go on. It sleeps in poll() while nothing
// changes; a burst of events settles for a short quiet period first. A
// change of the mount table (a tree mounted over or under a watched path) is
// taken as a lost event queue: everything is read again. Its standard error
// lines are written beside the end signals, so a stalled reader cannot hold
// it. When changes cannot be watched it says so once and checks everything
// at a fixed interval. Only a sink that asks (the metrics file) wakes an
// idle watch, at its own interval.
//
// System calls: those of LiveReport and of the sink, poll() on the sink's
// reader, the end signals' descriptor, the inotify descriptor, the mount
// table and the descriptors the sink waits on, and the polled writes to
// standard error.
#pragma once

#include <optional>
#include <string>

#include "util/io_error.h"
#include "watch/live_report.h"
#include "watch/watch_sink.h"

namespace dovi {

/// The full re-check interval when changes cannot be watched, in seconds.
inline constexpr int kRecheckSeconds = 60;

/// Runs the mode on `sources` into `sink`: nothing after an end signal or a
/// sink that can go on no longer, else the failure that ended it.
[[nodiscard]] std::optional<WatchFailure> watch_mode(const ReportSources& sources, WatchSink& sink);

}  // namespace dovi
