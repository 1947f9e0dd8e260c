// The watch's metrics file: the report's metrics written at the start, at
// each change and every kMetricsRefreshSeconds while there is none, so that
// a reader such as node_exporter's textfile collector can tell a dead watch
// by the file's age. Each write replaces the file whole (replace_file); a
// failed write leaves the old file, is tried again at the next change or
// refresh, and is said once on standard error until a write succeeds.
//
// System calls: clock_gettime, those of replace_file, poll() and write() on
// standard error (write_stderr_polled).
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
  /// Ends the mode only when `stop_fd` became readable while a failure
  /// was being said.
  SinkStep publish(const Report& report, int stop_fd) override;
  int refresh_seconds() const override { return kMetricsRefreshSeconds; }
  SinkStep refresh(int stop_fd) override;

  /// The interval of the rewrite while nothing changes, in seconds.
  static constexpr int kMetricsRefreshSeconds = 60;

 private:
  SinkStep write(int stop_fd);

  std::string path_;
  std::optional<Report> report_;  // the last report given
  bool written_ = false;          // whether the file holds it
  bool failing_ = false;          // whether the last write failed
};

/// The mode the file is given, less the umask: readable by everyone.
inline constexpr mode_t kMetricsFileMode = 0644;

}  // namespace dovi
