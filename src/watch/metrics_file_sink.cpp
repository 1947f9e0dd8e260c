/*
 * Keeps a copy of the last report: publish() replaces it when the report differs or the file lacks
 * it, refresh() writes the same copy under a newer time, and both end in write(), which needs
 * report_ set.
 */
#include "watch/metrics_file_sink.h"

#include "format/metrics.h"
#include "util/file.h"
#include "util/output.h"
#include "util/times.h"

namespace dovi {

std::optional<WatchEnd> MetricsFileSink::publish(const Report& report, int stop_fd) {
  if (written_ && report_ == report) return std::nullopt;
  report_.reset();  // the old copy is not held beside the new one
  report_ = report;
  return write(stop_fd);
}

std::optional<WatchEnd> MetricsFileSink::refresh(int stop_fd) {
  if (!report_) return std::nullopt;
  return write(stop_fd);
}

std::optional<WatchEnd> MetricsFileSink::write(int stop_fd) {
  const auto error =
      replace_file(path_, metrics_output(*report_, current_seconds()), kMetricsFileMode);
  written_ = !error;
  // Read before failing_ is overwritten, so that the second of two failures in a row stays silent.
  const bool said = failing_;
  failing_ = error.has_value();
  if (!error || said) return std::nullopt;
  if (!write_stderr_polled(
          "Cannot write the metrics file " + path_ + ": " + error->display_text() + "\n",
          stop_fd)) {
    return WatchEnd{};
  }
  return std::nullopt;
}

}  // namespace dovi
