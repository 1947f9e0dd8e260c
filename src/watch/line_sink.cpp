#include "watch/line_sink.h"

#include <unistd.h>

#include "util/output.h"

namespace dovi {

int LineSink::reader_fd() const { return STDOUT_FILENO; }

std::optional<WatchEnd> LineSink::publish(const Report& report, int stop_fd) {
  std::string line = print_output(report, form_);
  if (line == last_line_) return std::nullopt;
  PolledWrite written = write_all_polled(STDOUT_FILENO, line, stop_fd);
  if (written.stopped) return WatchEnd{};
  if (written.write_error || written.poll_error) {
    return WatchEnd{std::move(written.write_error), std::move(written.poll_error)};
  }
  last_line_ = std::move(line);
  return std::nullopt;
}

}  // namespace dovi
