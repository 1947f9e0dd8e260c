#include "ports/pkgfile.h"

#include "util/file.h"
#include "util/line_reader.h"
#include "util/text.h"

namespace dovi {
namespace {

// The text between the first and the second "=" (or the line end), trimmed.
std::string_view assignment_value(std::string_view line) {
  line.remove_prefix(line.find('=') + 1);
  return trim_white_space(line.substr(0, line.find('=')));
}

}  // namespace

std::optional<std::string> parse_pkgfile_version(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  std::optional<std::string_view> version, release;
  LineReader lines(text);
  std::string_view line;
  while (lines.next(line) == LineReader::Status::kLine) {
    if (line.starts_with("version=")) {
      version = assignment_value(line);
    } else if (line.starts_with("release=")) {
      release = assignment_value(line);
    }
  }
  if (!version || !release) return std::nullopt;
  std::string result;
  result.reserve(version->size() + 1 + release->size());
  result.append(*version).append("-").append(*release);
  return result;
}

std::optional<std::string> extract_pkgfile_version(const std::string& port_dir) {
  std::string text;
  if (!read_file(port_dir + "/Pkgfile", text)) return std::nullopt;
  return parse_pkgfile_version(text);
}

}  // namespace dovi
