// Writing to the standard streams.
#pragma once

#include <string_view>

namespace dovi {

/// Writes all of `text` to standard output. On a failure other than a
/// closed pipe, writes one line naming it to standard error; either way the
/// process then ends with status 1, since a partial report must not pass as
/// success.
void write_stdout(std::string_view text);

/// Writes `text` to standard error; failures there cannot be reported.
void write_stderr(std::string_view text);

}  // namespace dovi
