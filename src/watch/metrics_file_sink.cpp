#include "watch/metrics_file_sink.h"

#include "format/metrics.h"
#include "util/file.h"
#include "util/output.h"
#include "util/times.h"

namespace dovi {

std::optional<WatchEnd> MetricsFileSink::publish(const Report& report, int /*stop_fd*/) {
  if (written_ == report) return std::nullopt;
  // Without the clock the metrics leave out the time of the check.
  if (auto error =
          replace_file(path_, metrics_output(report, current_seconds().value_or(std::nullopt)),
                       kMetricsFileMode)) {
    write_stderr("Cannot write the metrics file " + path_ + ": " + error->display_text() + "\n");
    written_.reset();
    return std::nullopt;
  }
  written_ = report;
  return std::nullopt;
}

}  // namespace dovi
