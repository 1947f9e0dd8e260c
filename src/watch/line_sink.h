// The watch's line on standard output: what print writes in the form for
// the report, written each time it differs from the last line written.
//
// System calls: write() to standard output.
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
  /// A line that cannot be written ends the mode with the write's error.
  std::optional<WatchEnd> publish(const Report& report) override;

 private:
  OutputForm form_;
  std::optional<std::string> last_line_;
};

}  // namespace dovi
