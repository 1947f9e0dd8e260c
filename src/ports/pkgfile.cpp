#include "ports/pkgfile.h"

#include <fcntl.h>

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
  // the text (comments in any encoding, build scripts) is skipped unread.
  std::optional<std::string_view> version, release;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? lf : lf - pos);
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
    if (line.size() < 8 || (line[0] != 'v' && line[0] != 'r')) continue;
    if (lf != std::string_view::npos && line.back() == '\r') line.remove_suffix(1);
    std::optional<std::string_view>* field = nullptr;
    if (line.starts_with("version=")) {
      field = &version;
    } else if (line.starts_with("release=")) {
      field = &release;
    }
    if (field != nullptr && is_valid_utf8(line)) *field = assignment_value(line);
  }
  if (!version || !release) return std::nullopt;
  std::string result;
  result.reserve(version->size() + 1 + release->size());
  result.append(*version).append("-").append(*release);
  return result;
}

std::optional<std::string> read_pkgfile_version_at(BoundedReader& reader, int dir_fd,
                                                   const char* path) {
  if (reader.read_at(dir_fd, path) != BoundedReader::Outcome::kRead) return std::nullopt;
  return parse_pkgfile_version(reader.contents());
}

std::optional<std::string> extract_pkgfile_version(const std::string& port_dir) {
  BoundedReader reader(kMaxPkgfileSize);
  return read_pkgfile_version_at(reader, AT_FDCWD, (port_dir + "/Pkgfile").c_str());
}

}  // namespace dovi
