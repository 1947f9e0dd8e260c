#include "watch/line_sink.h"

#include <unistd.h>

#include "util/output.h"

namespace dovi {

int LineSink::reader_fd() const { return STDOUT_FILENO; }

std::optional<WatchEnd> LineSink::publish(const Report& report) {
  std::string line = print_output(report, form_);
  if (line == last_line_) return std::nullopt;
  if (auto error = write_stdout(line)) return WatchEnd{std::move(error)};
  last_line_ = std::move(line);
  return std::nullopt;
}

}  // namespace dovi
