#include "ports/prt_get_conf.h"

#include <unistd.h>

#include <cerrno>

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
  if (!opened) return std::move(opened).error();
  const RegularFile& file = opened.value();
  if (file.status.st_size > static_cast<off_t>(kMaxPrtGetConfSize)) {
    ::close(file.fd);
    return IoError{EFBIG, {}};
  }
  // Sized by the status; a file that grew since is too large.
  BoundedReader reader(static_cast<std::size_t>(file.status.st_size));
  auto text = reader.read(file.fd);
  ::close(file.fd);
  if (!text) return std::move(text).error();
  LineReader lines(text.value(), kMaxPrtGetConfLine);
  return parse_prtdirs(lines);
}

}  // namespace dovi
