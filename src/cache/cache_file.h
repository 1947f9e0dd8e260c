// Reading, judging and writing the cache file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "cache/cache_data.h"
#include "cache/cache_error.h"

namespace dovi {

/// The largest cache file read: far above any real record (a system of
/// 10,000 packages makes one of about 400 KiB); a larger file is invalid.
inline constexpr std::size_t kMaxCacheFileSize = 64 * 1024 * 1024;

/// The mode of a new cache file, less the umask: 0644 under the usual umask
/// 022 and under 002 alike, so that the file stays one that is believed.
inline constexpr mode_t kCacheFileMode = 0644;

/// The record in the file at `path`; nothing when the file is missing, a
/// symbolic link, unreadable, not a regular file, not owned by the effective
/// user, writable by group or others, too large or invalid. A record that
/// someone else could have written is never believed.
std::optional<CacheData> read_cache_from_file(const std::string& path);

/// Whether a record still describes a database whose modification second is
/// `measured` (nothing when it could not be measured): its db_mod_time is
/// that very second (a database restored to an older time has another), and
/// its timestamp lies after db_mod_time, so no change within the recorded
/// second can have been missed.
bool is_cache_valid_at(const CacheData& record, std::optional<std::uint64_t> measured);

/// Replaces `path` with the record through replace_file, so a link at `path`
/// is never followed and readers see a whole record; on failure `path` is
/// left as it was.
[[nodiscard]] std::optional<CacheError> save_cache_to_file(const std::string& path,
                                                           const InstalledPackageList& packages,
                                                           std::uint64_t db_mod_time,
                                                           std::optional<std::uint64_t> timestamp);

}  // namespace dovi
