// Where the watch mode puts the report: the line of a print form on
// standard output, a desktop notification, a metrics file. The loop hands
// each sink the report at the start and after every settled change or full
// check; the sink decides whether it changed in a way it acts on.
#pragma once

#include <optional>

#include "report/report.h"
#include "util/io_error.h"

namespace dovi {

/// How the mode ended: nothing after an end signal or a sink that can go on
/// no longer, else the error of the line that could not be written (EPIPE
/// also when poll() saw the reader go away before a write).
struct WatchEnd {
  std::optional<IoError> write_error;
};

class WatchSink {
 public:
  virtual ~WatchSink() = default;

  /// The descriptor whose reader going away ends the mode (standard output
  /// for a sink that writes there), or -1.
  virtual int reader_fd() const = 0;

  /// Takes the report as it stands now; the end of the mode when the sink
  /// cannot go on.
  virtual std::optional<WatchEnd> publish(const Report& report) = 0;
};

}  // namespace dovi
