#include "ports/prt_get_conf.h"

#include <unistd.h>

#include "util/file.h"
#include "util/text.h"

namespace dovi {

std::vector<std::string> parse_prtdirs(LineReader& lines) {
  constexpr std::string_view kKey = "prtdir ";
  std::vector<std::string> prtdirs;
  std::string_view line;
  for (;;) {
    const LineReader::Status status = lines.next(line);
    if (status == LineReader::Status::kEnd || lines.failed()) break;
    // An unreadable line is skipped like a comment.
    if (status == LineReader::Status::kLine && line.starts_with(kKey)) {
      prtdirs.emplace_back(trim_white_space(line.substr(kKey.size())));
    }
  }
  return prtdirs;
}

Result<std::vector<std::string>, IoError> read_prtdirs(const std::string& path) {
  auto opened = open_regular_file(path);
  if (auto* error = std::get_if<IoError>(&opened)) return std::move(*error);
  const int fd = std::get<int>(opened);
  LineReader lines(fd, kMaxPrtGetConfLine);
  std::vector<std::string> prtdirs = parse_prtdirs(lines);
  ::close(fd);
  if (lines.failed()) return IoError{lines.error_code(), {}};
  return prtdirs;
}

}  // namespace dovi
