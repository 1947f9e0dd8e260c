// Reader of a port's Pkgfile: its version= and release= lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dovi {

/// version + "-" + release from the text of a Pkgfile, taken literally from
/// the last line that begins with "version=" or "release=" (the text up to
/// the next "=", trimmed); nothing when the text is not valid UTF-8 or a
/// line is missing.
std::optional<std::string> parse_pkgfile_version(std::string_view text);

/// The available version from `port_dir` + "/Pkgfile"; nothing when the file
/// cannot be read.
std::optional<std::string> extract_pkgfile_version(const std::string& port_dir);

}  // namespace dovi
