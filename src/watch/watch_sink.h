// Where the watch mode puts the report: the line of a print form on
// standard output, a desktop notification, a metrics file. The loop hands
// each sink the report at the start and after every settled change or full
// check; the sink decides whether it changed in a way it acts on. A sink
// writes its own lines on standard error with write_stderr_polled() beside
// the stop descriptor it is given, as the loop does. A sink with work of
// its own in flight (calls to a server) has the loop's one poll() wait on
// its descriptors too, and is called after every wait.
#pragma once

#include <poll.h>

#include <optional>
#include <span>
#include <vector>

#include "report/report.h"
#include "util/io_error.h"

namespace dovi {

/// How the mode ended: nothing set after an end signal or a sink that can
/// go on no longer, else the one error that ended it.
struct WatchEnd {
  /// The line could not be written (EPIPE also when poll() saw the reader
  /// go away).
  std::optional<IoError> write_error;
  /// Waiting in poll() failed.
  std::optional<IoError> poll_error;
};

class WatchSink {
 public:
  virtual ~WatchSink() = default;

  /// The descriptor whose reader going away ends the mode (standard output
  /// for a sink that writes there), or -1.
  virtual int reader_fd() const = 0;

  /// Takes the report as it stands now; the end of the mode when the sink
  /// cannot go on. `stop_fd` (-1 for none) becomes readable when an end
  /// signal comes: a sink that waits for its reader waits beside it, and
  /// ends the mode with nothing set once it is readable.
  virtual std::optional<WatchEnd> publish(const Report& report, int stop_fd) = 0;

  /// The interval in seconds at which the sink wants refresh() while
  /// nothing changes, so that its reader can tell a running watch from a
  /// dead one; 0 (the default) for never, which keeps an idle watch asleep.
  virtual int refresh_seconds() const { return 0; }

  /// Writes the last report it was given again, as of now; as publish()
  /// for `stop_fd` and the end.
  virtual std::optional<WatchEnd> refresh(int /*stop_fd*/) { return std::nullopt; }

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
  virtual std::optional<WatchEnd> take_waits(std::span<const pollfd> fds, int stop_fd) {
    (void)fds;
    (void)stop_fd;
    return std::nullopt;
  }
};

}  // namespace dovi
