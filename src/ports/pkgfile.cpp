#include "ports/pkgfile.h"

#include <cstring>

#include "util/line_scan.h"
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
  // Only version= and release= lines are validated and used; the rest of
  // the text (comments in any encoding, build scripts) is passed over in
  // bulk, stopping only where a line begins with 'v' or 'r'.
  if (text.empty()) return std::nullopt;
  std::optional<std::string_view> version, release;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* start = begin;  // the start of a line that may be one of them
  while (start != nullptr) {
    const char* lf =
        static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(end - start)));
    std::string_view line(start, static_cast<std::size_t>((lf != nullptr ? lf : end) - start));
    if (line.size() >= 8 && (line[0] == 'v' || line[0] == 'r')) {
      if (lf != nullptr && line.back() == '\r') line.remove_suffix(1);
      std::optional<std::string_view>* field = nullptr;
      if (line.starts_with("version=")) {
        field = &version;
      } else if (line.starts_with("release=")) {
        field = &release;
      }
      if (field != nullptr && is_valid_utf8(line)) *field = assignment_value(line);
    }
    if (lf == nullptr) break;
    const char* next = next_version_or_release_line_candidate(lf, end);
    start = next != nullptr ? next + 1 : nullptr;
  }
  if (!version || !release) return std::nullopt;
  std::string result;
  result.reserve(version->size() + 1 + release->size());
  result.append(*version).append("-").append(*release);
  return result;
}

std::optional<std::string> extract_pkgfile_version(BoundedReader& reader, int fd) {
  auto text = reader.read(fd);
  if (!text) return std::nullopt;
  return parse_pkgfile_version(text.value());
}

}  // namespace dovi
