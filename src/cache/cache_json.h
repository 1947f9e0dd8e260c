// The JSON form of a cache record.
//
// Written compact, keys in the order data, timestamp, db_mod_time, only the
// required escapes. Read from any RFC 8259 text that holds the record as an
// object (unknown keys skipped, known ones at most once) or as the array
// [data, timestamp, db_mod_time].
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cache/cache_data.h"
#include "cache/cache_error.h"
#include "util/result.h"

namespace dovi {

/// The record as one compact JSON text; a `Serialization` error for text
/// that JSON cannot carry (invalid UTF-8).
Result<std::string, CacheError> encode_cache_data(const CacheData& record);

/// The same for a record given by its fields, without copying the list.
Result<std::string, CacheError> encode_cache_data(const InstalledPackageList& data,
                                                  std::optional<std::uint64_t> timestamp,
                                                  std::optional<std::uint64_t> db_mod_time);

/// The record in `text`; a `Serialization` error when the text is not a
/// valid record.
Result<CacheData, CacheError> decode_cache_data(std::string_view text);

}  // namespace dovi
