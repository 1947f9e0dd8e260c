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

/// The available version from the Pkgfile at `path` relative to `dir_fd`
/// (or AT_FDCWD), read through `reader`, whose limit should be
/// kMaxPkgfileSize; nothing when the file cannot be read, is not read as a
/// file (a FIFO, a directory) or is too large.
std::optional<std::string> read_pkgfile_version_at(BoundedReader& reader, int dir_fd,
                                                   const char* path);

/// The available version from `port_dir` + "/Pkgfile"; nothing when the file
/// cannot be read.
std::optional<std::string> extract_pkgfile_version(const std::string& port_dir);

}  // namespace dovi
