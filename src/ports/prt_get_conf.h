// Reader of the prt-get configuration: the values of its prtdir lines, the
// port collections in the order they are searched.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/io_error.h"
#include "util/result.h"

namespace dovi {

/// Lines of the configuration longer than this are skipped: no directory
/// path is that long.
inline constexpr std::size_t kMaxPrtGetConfLine = 64 * 1024;

/// The largest configuration read: a larger one is an error (EFBIG).
inline constexpr std::size_t kMaxPrtGetConfSize = 16 * 1024 * 1024;

/// The trimmed values of the lines of `text` that begin with "prtdir ", in
/// file order. Lines that are not UTF-8 or longer than `max_line` bytes,
/// and values that hold a NUL byte, are skipped like comments, and the
/// lines after them still count.
std::vector<std::string> parse_prtdirs(std::string_view text,
                                       std::size_t max_line = kMaxPrtGetConfLine);

/// The prtdir values of the configuration at `path`, read whole as a regular
/// file (EFBIG past kMaxPrtGetConfSize): a FIFO, a device or a read error
/// fail as a missing file does.
Result<std::vector<std::string>, IoError> read_prtdirs(const std::string& path);

}  // namespace dovi
