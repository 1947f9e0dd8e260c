// Where the watch mode puts the report: a print form's line on standard
// output, a desktop notification, a metrics file. The loop hands each sink
// the report at the start and after every settled change or full check; the
// sink decides whether to act. A sink writes its own lines on standard error
// with write_stderr_polled() beside the stop descriptor, as the loop does. A
// sink with work in flight has the loop's one poll() wait on its descriptors
// too.
#pragma once

#include <poll.h>

#include <cstdint>
#include <span>
#include <vector>

#include "report/report.h"
#include "util/output.h"
#include "util/result.h"

namespace dovi {

/// What ended the mode with a failure: the sink's line could not be written
/// (kWrite; EPIPE also when poll() saw its reader go away), or waiting in
/// poll() failed (kWait).
using WatchFailure = PolledWriteError;

/// Whether the mode goes on after a sink's step that did not fail: it ends
/// after an end signal, or when the sink can go on no longer.
enum class WatchNext : std::uint8_t { kGoOn, kEnd };

/// A sink's step: the mode goes on or ends, or the failure that ends it.
using SinkStep = Result<WatchNext, WatchFailure>;

class WatchSink {
 public:
  virtual ~WatchSink() = default;

  /// The descriptor whose reader going away ends the mode (standard output
  /// for a sink that writes there), or -1.
  virtual int reader_fd() const = 0;

  /// Takes the report as it stands now; the end of the mode when the sink
  /// cannot go on. `stop_fd` (-1 for none) becomes readable when an end
  /// signal comes: a sink that waits for its reader waits beside it, and
  /// ends the mode without a failure once it is readable.
  virtual SinkStep publish(const Report& report, int stop_fd) = 0;

  /// The interval in seconds at which the sink wants refresh() while
  /// nothing changes, so that its reader can tell a running watch from a
  /// dead one; 0 (the default) for never, which keeps an idle watch asleep.
  virtual int refresh_seconds() const { return 0; }

  /// Writes the last report again, as of now; as publish() otherwise.
  virtual SinkStep refresh(int /*stop_fd*/) { return WatchNext::kGoOn; }

  /// Before each wait: appends the descriptors the sink waits on to `fds`
  /// and lowers `timeout_ms` (-1: no limit) to when it must be called again
  /// at the latest. A sink without work of its own adds nothing.
  virtual void add_waits(std::vector<pollfd>& fds, int& timeout_ms) {
    (void)fds;
    (void)timeout_ms;
  }

  /// After each wait that no end signal ended: what came on the
  /// descriptors add_waits appended, in their order; the end of the mode
  /// when the sink cannot go on. `stop_fd` as for publish().
  virtual SinkStep take_waits(std::span<const pollfd> fds, int stop_fd) {
    (void)fds;
    (void)stop_fd;
    return WatchNext::kGoOn;
  }
};

}  // namespace dovi
