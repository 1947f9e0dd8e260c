// Reading a symbolic link: the text it holds, for a caller that follows
// links itself (the watch mode, which must watch where a link leads).
//
// System calls: readlink(2).
#pragma once

#include <string>

#include "util/io_error.h"
#include "util/result.h"

namespace dovi {

/// The target text of the symbolic link at `path` (its last component is
/// not followed; the others are), or the failure of readlink: EINVAL for
/// anything but a link, ENOENT when nothing is there.
Result<std::string, IoError> read_symlink(const std::string& path);

}  // namespace dovi
