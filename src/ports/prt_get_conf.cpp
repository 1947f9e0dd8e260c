#include "ports/prt_get_conf.h"

#include <cerrno>

#include "util/file.h"
#include "util/line_reader.h"
#include "util/text.h"

namespace dovi {

std::vector<std::string> parse_prtdirs(std::string_view text, std::size_t max_line) {
  constexpr std::string_view kKey = "prtdir ";
  std::vector<std::string> prtdirs;
  LineReader lines(text, max_line);
  while (const std::optional<LineReader::Line> line = lines.next()) {
    if (!line->readable || !line->text.starts_with(kKey)) continue;
    const std::string_view value = trim_white_space(line->text.substr(kKey.size()));
    // No path holds a NUL: the system would cut it there.
    if (value.find('\0') == std::string_view::npos) prtdirs.emplace_back(value);
  }
  return prtdirs;
}

Result<std::vector<std::string>, IoError> read_prtdirs(const std::string& path) {
  auto opened = open_regular_file(path);
  if (!opened) return std::move(opened).error();
  const RegularFile& file = opened.value();
  if (file.status.st_size > static_cast<off_t>(kMaxPrtGetConfSize)) return IoError(EFBIG);
  // Sized by the status; a file that grew since is too large.
  BoundedReader reader(static_cast<std::size_t>(file.status.st_size));
  auto text = reader.read(file.fd.get());
  if (!text) return std::move(text).error();
  return parse_prtdirs(text.value());
}

}  // namespace dovi
