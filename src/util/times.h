// Times as whole seconds since the Unix epoch; earlier times have no value.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace dovi {

/// The whole seconds of `time`; nothing before the epoch.
std::optional<std::uint64_t> whole_seconds(const struct timespec& time);

/// The modification second of `path` (stat(2), following symbolic links);
/// nothing when its status cannot be taken or the time lies before the
/// epoch.
std::optional<std::uint64_t> modification_seconds(const std::string& path);

/// The current second of the clock that file times are taken from
/// (clock_gettime(2) of CLOCK_REALTIME_COARSE); nothing before the epoch.
std::optional<std::uint64_t> current_seconds();

}  // namespace dovi
