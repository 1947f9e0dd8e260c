#include "cache/cache_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "cache/cache_json.h"
#include "util/file.h"
#include "util/process.h"

namespace dovi {
namespace {

// Whether the file is the effective user's and neither its group nor others
// may write it: no one else can have put its contents there.
bool writable_by_owner_alone(const struct stat& status) {
  return is_owned_by_effective_user(status) && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<CacheData> read_cache_from_file(const std::string& path) {
  auto file = read_regular_file(path, kMaxCacheFileSize, O_NOFOLLOW);
  if (!file) return std::nullopt;
  // A record that someone else could have written is never believed.
  if (!writable_by_owner_alone(file.value().status)) return std::nullopt;
  auto decoded = decode_cache_data(file.value().text);
  if (!decoded) return std::nullopt;  // an invalid record reads as none at all
  return std::move(decoded).value();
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
  if (!encoded) return std::move(encoded).error();
  if (auto error = replace_file(path, encoded.value(), kCacheFileMode)) {
    return CacheError::io(*error);
  }
  return std::nullopt;
}

}  // namespace dovi
