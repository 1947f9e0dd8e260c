// The notify mode: the report as one desktop notification "Port Updates".
#pragma once

#include <string>
#include <vector>

#include "main/run_error.h"

namespace dovi {

/// Shows the report lines as one notification; null on success. Takes the
/// lines over and releases them on every path.
RunResult notify_mode(std::vector<std::string> report_lines);

}  // namespace dovi
