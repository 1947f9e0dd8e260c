// Reader of a port's Pkgfile: its version= and release= lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/file.h"
#include "util/io_error.h"
#include "util/result.h"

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
/// (or AT_FDCWD), opened with open_input_at and read through `reader`,
/// whose limit should be kMaxPkgfileSize. The error is the open's failure,
/// errno kept: ENOENT or ENOTDIR where there is no Pkgfile, EMFILE or
/// ENFILE when descriptors ran out. Otherwise the version, or nothing when
/// the file is not a regular file (see BoundedReader: a FIFO, a pipe, a
/// socket, a terminal, a directory), cannot be read, is too large or lacks
/// a line.
Result<std::optional<std::string>, IoError> read_pkgfile_version_at(BoundedReader& reader,
                                                                    int dir_fd, const char* path);

/// The available version from `port_dir` + "/Pkgfile", read through
/// `reader` (see read_pkgfile_version_at); nothing when there is none or it
/// cannot be read.
std::optional<std::string> extract_pkgfile_version(const std::string& port_dir,
                                                   BoundedReader& reader);

}  // namespace dovi
