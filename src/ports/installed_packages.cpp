/*
 * Supplies the installed-package list from the cache file or, when that is not valid, from the
 * package database. A failed cache write is reported but still yields the list; a failed database
 * read yields an empty one.
 */
#include "ports/installed_packages.h"

#include <string>

#include "cache/cache_file.h"
#include "cache/cache_path.h"
#include "ports/package_db.h"
#include "util/output.h"
#include "util/times.h"

namespace dovi {
// The caller reads db_mod_time before this call, so if the database changes during the read, the
// record carries the older time.
std::variant<FetchedPackages, CacheError> fetch_installed_packages(
    std::uint64_t db_mod_time, std::optional<std::uint64_t> timestamp) {
  auto listed = list_installed_packages(kPackageDbPath);
  if (auto* error = std::get_if<CacheError>(&listed)) return std::move(*error);
  FetchedPackages fetched{std::move(std::get<InstalledPackageList>(listed)), std::nullopt};
  fetched.cache_write_error =
      save_cache_to_file(CACHE_FILE_PATH.get(), fetched.packages, db_mod_time, timestamp);
  return fetched;
}

InstalledPackageList build_installed_packages() {
  // The clock is read before the database time: a record is trusted only
  // when it was taken after the second in which the database last changed.
  const std::optional<std::uint64_t> now = current_seconds();
  const std::uint64_t db_mod_time = modification_seconds(kPackageDbPath).value_or(0);
  auto cached = read_cache_from_file(CACHE_FILE_PATH.get());
  if (cached && is_cache_valid(*cached)) return std::move(cached->data);

  auto fetched = fetch_installed_packages(db_mod_time, now);
  if (auto* error = std::get_if<CacheError>(&fetched)) {
    write_stderr("Error fetching installed packages: " + error->display() + "\n");
    return {};
  }
  auto& result = std::get<FetchedPackages>(fetched);
  if (result.cache_write_error) {
    write_stderr("Error writing cache file: " + result.cache_write_error->display() + "\n");
  }
  return std::move(result.packages);
}

InstalledPackages::Guard InstalledPackages::lock() {
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty list counts as built too: after a failed database read, later calls return it without
  // trying again.
  if (!list_) list_ = build_installed_packages();
  // The guard takes over the lock, so the mutex stays held until the guard is destroyed. A thread
  // must let its guard go before calling lock() again, as std::mutex is not recursive.
  return Guard(std::move(lock), *list_);
}

}  // namespace dovi
