#include "installed/installed_packages.h"

#include <utility>

#include "cache/cache_file.h"
#include "package_db/package_db.h"
#include "util/times.h"

namespace dovi {

InstalledSource installed_source_now(std::string db_path, std::string cache_path) {
  // A clock that cannot be read leaves the record written without a
  // timestamp, which is never trusted; a database whose status cannot be
  // taken trusts no record, and its read then says what is wrong.
  InstalledSource source{std::move(db_path), std::move(cache_path),
                         current_seconds().value_or(std::nullopt), std::nullopt};
  source.db_mod_time = modification_seconds(source.db_path).value_or(std::nullopt);
  return source;
}

InstalledListLoad load_installed_packages(const InstalledSource& source) {
  auto cached = read_cache_from_file(source.cache_path);
  if (cached && is_cache_valid_at(*cached, source.db_mod_time)) {
    return {std::move(cached->data), std::nullopt, std::nullopt};
  }
  cached.reset();  // a stale record's list is not held while the database is read

  auto listed = list_installed_packages(source.db_path);
  if (!listed) return {{}, CacheError::io(listed.error()), std::nullopt};
  PackageDbContents& contents = listed.value();
  InstalledListLoad result{std::move(contents.packages), std::nullopt, std::nullopt};
  result.cache_write_error = save_cache_to_file(source.cache_path, result.packages,
                                                contents.db_mod_time.value_or(0), source.now);
  return result;
}

}  // namespace dovi
