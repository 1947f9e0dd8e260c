#include "cache/cache_file.h"

#include <unistd.h>

#include "cache/cache_json.h"
#include "util/file.h"

namespace dovi {

std::optional<CacheData> read_cache_from_file(const std::string& path) {
  std::string text;
  RegularFileInfo info;
  if (!read_regular_file(path, kMaxCacheFileSize, text, &info)) return std::nullopt;
  if (info.owner != ::geteuid()) return std::nullopt;
  return decode_cache_data(text);
}

bool is_cache_valid_at(const CacheData& record, std::optional<std::uint64_t> measured) {
  if (!measured || !record.db_mod_time || !record.timestamp) return false;
  return *record.db_mod_time == *measured && *record.timestamp > *record.db_mod_time;
}

std::optional<CacheError> save_cache_to_file(const std::string& path,
                                             const InstalledPackageList& packages,
                                             std::uint64_t db_mod_time,
                                             std::optional<std::uint64_t> timestamp) {
  auto encoded = encode_cache_data(packages, timestamp, db_mod_time);
  if (auto* error = std::get_if<CacheError>(&encoded)) return std::move(*error);
  if (auto error = replace_file(path, std::get<std::string>(encoded))) return CacheError::io(*error);
  return std::nullopt;
}

}  // namespace dovi
