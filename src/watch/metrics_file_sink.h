// The watch's metrics file: the report's metrics (metrics_output, with the
// time of the write) written to a file at the start, each time the report
// changes and every kMetricsRefreshSeconds while it does not, for a reader
// such as node_exporter's textfile collector, which can then tell a dead
// watch by the file's age. Each write replaces the file through a new
// temporary file beside it (replace_file), so a reader sees the old
// contents or the new ones whole; a write that fails leaves the old file
// and is tried again at the next change or refresh; the failure is said in
// one line on standard error, once until a write succeeds again.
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
  std::optional<WatchEnd> publish(const Report& report, int stop_fd) override;
  int refresh_seconds() const override { return kMetricsRefreshSeconds; }
  std::optional<WatchEnd> refresh(int stop_fd) override;

  /// The interval of the rewrite while nothing changes, in seconds.
  static constexpr int kMetricsRefreshSeconds = 60;

 private:
  std::optional<WatchEnd> write(int stop_fd);

  std::string path_;
  std::optional<Report> report_;  // the last report given
  bool written_ = false;          // whether the file holds it
  bool failing_ = false;          // whether the last write failed
};

/// The mode the file is given, less the umask: readable by everyone.
inline constexpr mode_t kMetricsFileMode = 0644;

}  // namespace dovi
