// The watch's metrics file: the report's metrics (metrics_output, with the
// time of the check that wrote them) written to a file at the start and
// each time the report changes, for a reader such as
// node_exporter's textfile collector. Each write replaces the file through
// a new temporary file beside it (replace_file), so a reader sees the old
// contents or the new ones whole; a write that fails leaves the old file,
// is said in one line on standard error and is tried again at the next
// check.
//
// System calls: clock_gettime, those of replace_file, write() to standard
// error.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "watch/watch_sink.h"

namespace dovi {

class MetricsFileSink final : public WatchSink {
 public:
  explicit MetricsFileSink(std::string path) : path_(std::move(path)) {}

  int reader_fd() const override { return -1; }
  /// Never ends the mode.
  std::optional<WatchEnd> publish(const Report& report, int stop_fd) override;

 private:
  std::string path_;
  std::optional<Report> written_;  // the report the file holds, once written
};

/// The mode the file is given, less the umask: readable by everyone.
inline constexpr mode_t kMetricsFileMode = 0644;

}  // namespace dovi
