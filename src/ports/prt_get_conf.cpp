/*
 * Turns configuration text into the list of its prtdir values. read_prtdirs loads the file under a
 * size cap and hands the text to parse_prtdirs, which drops unusable lines instead of failing.
 */
#include "ports/prt_get_conf.h"

#include "util/file.h"
#include "util/line_reader.h"
#include "util/text.h"

namespace dovi {

std::vector<std::string> parse_prtdirs(std::string_view text, std::size_t max_line) {
  // The space is part of the key, so "prtdirs /e" does not match.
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
  auto file = read_regular_file(path, kMaxPrtGetConfSize);
  if (!file) return std::move(file).error();
  return parse_prtdirs(file.value().text);
}

}  // namespace dovi
