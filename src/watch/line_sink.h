// The watch's line on standard output: the line of the form for the
// report, written each time it differs from the last one written.
//
// System calls: write() to standard output.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "watch/watch_sink.h"

namespace dovi {

class LineSink final : public WatchSink {
 public:
  /// `line` gives the line for a report, with its line feed.
  explicit LineSink(std::function<std::string(const Report&)> line) : line_(std::move(line)) {}

  int reader_fd() const override;
  /// A line that cannot be written ends the mode with the write's error.
  std::optional<WatchEnd> publish(const Report& report) override;

 private:
  std::function<std::string(const Report&)> line_;
  std::optional<std::string> last_line_;
};

}  // namespace dovi
