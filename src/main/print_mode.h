// The print mode: print_output for the report, written to standard output.
#pragma once

#include <cstdint>
#include <optional>

#include "format/print_output.h"
#include "report/report.h"
#include "util/io_error.h"

namespace dovi {

/// Writes print_output to standard output, for a terminal when it is one,
/// with `checked_at` as the time of the check; the write's error otherwise.
[[nodiscard]] std::optional<IoError> print_mode(const Report& report, OutputForm form,
                                                std::optional<std::uint64_t> checked_at);

}  // namespace dovi
