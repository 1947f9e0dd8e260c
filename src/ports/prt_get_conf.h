// Reader of the prt-get configuration: the values of its prtdir lines, the
// port collections in the order they are searched.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "util/io_error.h"
#include "util/line_reader.h"
#include "util/result.h"

namespace dovi {

/// The trimmed values of the lines that begin with "prtdir ", in file order.
/// Unreadable lines are skipped; a read error ends the values there, and
/// the caller tells it by lines.failed().
std::vector<std::string> parse_prtdirs(LineReader& lines);

/// Lines of the configuration longer than this are skipped: no directory
/// path is that long, and the limit bounds the memory a line can take.
inline constexpr std::size_t kMaxPrtGetConfLine = 64 * 1024;

/// The largest configuration read: a larger one is an error (EFBIG).
inline constexpr std::size_t kMaxPrtGetConfSize = 16 * 1024 * 1024;

/// The prtdir values of the configuration at `path`, read whole; or the
/// failure to open it as a regular file (see open_regular_file) or to read
/// it: a FIFO, a device or a read error are the same as a missing file.
Result<std::vector<std::string>, IoError> read_prtdirs(const std::string& path);

}  // namespace dovi
