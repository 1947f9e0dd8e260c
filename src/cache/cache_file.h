// Reading, judging and writing the cache file.
#pragma once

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

/// The record in the file at `path`; nothing when the file is missing,
/// unreadable, not a regular file, not owned by the effective user, larger
/// than kMaxCacheFileSize or not a valid record ("Cache file not found or
/// invalid"). A record that someone else could have written is never
/// believed.
std::optional<CacheData> read_cache_from_file(const std::string& path);

/// Whether a record still describes a database whose modification second is
/// `measured` (nothing when it could not be measured): its db_mod_time is
/// that very second (a database restored to an older time has another), and
/// its timestamp lies after db_mod_time, so no change within the recorded
/// second can have been missed.
bool is_cache_valid_at(const CacheData& record, std::optional<std::uint64_t> measured);

/// Replaces `path` with the record {packages, timestamp, db_mod_time}
/// through a new file and a rename (replace_file), so a link at `path` is
/// never followed and readers see a whole record; the error of the
/// encoding, the create, the write or the rename otherwise, with `path` left
/// as it was.
std::optional<CacheError> save_cache_to_file(const std::string& path,
                                             const InstalledPackageList& packages,
                                             std::uint64_t db_mod_time,
                                             std::optional<std::uint64_t> timestamp);

}  // namespace dovi
