#include "ports/prt_get_conf.h"

#include <fcntl.h>
#include <unistd.h>

#include "util/text.h"

namespace dovi {

std::vector<std::string> parse_prtdirs(LineReader& lines) {
  constexpr std::string_view kKey = "prtdir ";
  std::vector<std::string> prtdirs;
  std::string_view line;
  while (lines.next(line) == LineReader::Status::kLine) {
    if (line.starts_with(kKey)) prtdirs.emplace_back(trim_white_space(line.substr(kKey.size())));
  }
  return prtdirs;
}

Result<std::vector<std::string>, IoError> read_prtdirs(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return IoError::from_errno();
  LineReader lines(fd);
  std::vector<std::string> prtdirs = parse_prtdirs(lines);
  ::close(fd);
  return prtdirs;
}

}  // namespace dovi
