// The watch mode: the report kept current and handed to a sink (the print
// mode's line on standard output, a notification, a metrics file) at the
// start and after each change, until SIGTERM, SIGINT or SIGHUP comes, the
// sink's reader goes away or the sink cannot go on. It waits in poll()
// while nothing changes; the events of a burst are let settle for a short
// quiet period before the sink gets the report. A change of the mount
// table (a tree mounted over or under a watched path) is worked off as a
// lost event queue: by reading everything again. What it writes itself to
// standard error it writes beside the end signals, as the line's sink
// does, so that an end signal still ends the mode while a reader has
// stopped reading. When changes cannot be watched (no inotify instance, no
// mount table to poll, or a watch cannot be added) it says so once on
// standard error and checks everything again at a fixed interval. A sink
// that asks for it (the metrics file) is also refreshed at its own
// interval; with any other sink an idle watch never wakes.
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

/// Runs the mode on `sources` into `sink` until its end.
WatchEnd watch_mode(const ReportSources& sources, WatchSink& sink);

}  // namespace dovi
