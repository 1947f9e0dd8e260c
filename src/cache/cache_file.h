// Reading, judging and writing the cache file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cache/cache_data.h"
#include "cache/cache_error.h"

namespace dovi {

/// The record in the file at `path`; nothing when the file is missing,
/// unreadable or not a valid record ("Cache file not found or invalid").
std::optional<CacheData> read_cache_from_file(const std::string& path);

/// Whether a record still describes a database whose modification second is
/// `measured` (nothing when it could not be measured): its db_mod_time is
/// not older, and its timestamp lies after db_mod_time, so no change within
/// the recorded second can have been missed.
bool is_cache_valid_at(const CacheData& record, std::optional<std::uint64_t> measured);

/// Writes the record {packages, timestamp, db_mod_time} to `path` in one
/// write, creating or truncating it; the error of the encoding, the create
/// or the write otherwise.
std::optional<CacheError> save_cache_to_file(const std::string& path,
                                             const InstalledPackageList& packages,
                                             std::uint64_t db_mod_time,
                                             std::optional<std::uint64_t> timestamp);

}  // namespace dovi
