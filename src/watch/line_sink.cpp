/*
 * Formats each report and writes the line out unless it equals the last one.
 */
#include "watch/line_sink.h"

#include <unistd.h>

#include "util/output.h"

namespace dovi {

int LineSink::reader_fd() const { return STDOUT_FILENO; }

SinkStep LineSink::publish(const Report& report, int stop_fd) {
  std::string line = print_output(report, form_);
  if (line == last_line_) return WatchNext::kGoOn;
  auto written = write_all_polled(STDOUT_FILENO, line, stop_fd);
  if (!written) return std::move(written).error();
  if (written.value() == PolledWrite::kStopped) return WatchNext::kEnd;
  // Kept only after a complete write, so a stopped or failed one doesn't count.
  last_line_ = std::move(line);
  return WatchNext::kGoOn;
}

}  // namespace dovi
