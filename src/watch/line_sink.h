// The watch's line on standard output: what print writes in the form for
// the report, written each time it differs from the last line written.
//
// System calls: poll() on standard output and the stop descriptor, and
// write() to standard output (write_all_polled).
#pragma once

#include <optional>
#include <string>

#include "format/print_output.h"
#include "watch/watch_sink.h"

namespace dovi {

class LineSink final : public WatchSink {
 public:
  explicit LineSink(OutputForm form) : form_(form) {}

  int reader_fd() const override;
  /// A line that cannot be written ends the mode with the write's or the
  /// poll's error; one that waits for a reader who stopped reading ends it
  /// as soon as `stop_fd` is readable, perhaps written in part.
  SinkStep publish(const Report& report, int stop_fd) override;

 private:
  OutputForm form_;
  std::optional<std::string> last_line_;
};

}  // namespace dovi
