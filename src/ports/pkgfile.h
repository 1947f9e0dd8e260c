// Reader of a port's Pkgfile: its version= and release= lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/file.h"

namespace dovi {

/// The largest Pkgfile read: a larger one has no version.
inline constexpr std::size_t kMaxPkgfileSize = 1024 * 1024;

/// version + "-" + release from the text of a Pkgfile, taken literally from
/// the last line that begins with "version=" or "release=" and is valid
/// UTF-8 (the text up to the next "=", trimmed); nothing when a line is
/// missing. Other lines are never looked at, whatever bytes they hold, and
/// a version or release line that is not valid UTF-8 counts as absent.
std::optional<std::string> parse_pkgfile_version(std::string_view text);

/// The available version of the Pkgfile open as `fd`, read through `reader`
/// (limit kMaxPkgfileSize); nothing when it lacks a line or cannot be read
/// (not a regular file, too large, a failed read). This is the one place
/// that rule is applied.
std::optional<std::string> extract_pkgfile_version(BoundedReader& reader, int fd);

}  // namespace dovi
