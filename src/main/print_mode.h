// The print mode: print_output for the report, written to standard output.
#pragma once

#include <optional>

#include "format/print_output.h"
#include "report/report.h"
#include "util/io_error.h"

namespace dovi {

/// Writes print_output to standard output, for a terminal when isatty(3)
/// says it is one; the write's error otherwise.
std::optional<IoError> print_mode(const Report& report, OutputForm form);

}  // namespace dovi
