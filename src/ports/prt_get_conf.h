// Reader of the prt-get configuration: the values of its prtdir lines, the
// port collections in the order they are searched.
#pragma once

#include <string>
#include <vector>

#include "util/io_error.h"
#include "util/line_reader.h"
#include "util/result.h"

namespace dovi {

/// The trimmed values of the lines that begin with "prtdir ", in file order.
/// Reading stops at the first unreadable line, as at the end of the input.
std::vector<std::string> parse_prtdirs(LineReader& lines);

/// The prtdir values of the configuration at `path`, or its open failure.
Result<std::vector<std::string>, IoError> read_prtdirs(const std::string& path);

}  // namespace dovi
