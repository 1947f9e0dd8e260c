// Times as whole seconds since the Unix epoch; earlier times have no value.
// System calls: stat(2) and clock_gettime(2).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "util/io_error.h"
#include "util/result.h"

namespace dovi {

/// The whole seconds of `time`; nothing before the epoch.
std::optional<std::uint64_t> whole_seconds(const struct timespec& time);

/// The modification second of `path` (stat(2), following symbolic links);
/// nothing when the time lies before the epoch, the error of stat when its
/// status cannot be taken.
Result<std::optional<std::uint64_t>, IoError> modification_seconds(const std::string& path);

/// The current second of the clock that file times are taken from
/// (clock_gettime(2) of CLOCK_REALTIME_COARSE); nothing before the epoch,
/// the error of clock_gettime when the clock cannot be read.
Result<std::optional<std::uint64_t>, IoError> current_seconds();

}  // namespace dovi
