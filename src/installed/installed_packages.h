// The installed-package list of a run: taken from the cache file while its
// record is valid for the package database, else read from the database and
// written back to the cache file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cache/cache_error.h"
#include "package_db/package_list.h"

namespace dovi {

/// Where the list comes from, and the two times that decide between them.
struct InstalledSource {
  std::string db_path;                       ///< the package database
  std::string cache_path;                    ///< the cache file, its directory present
  std::optional<std::uint64_t> now;          ///< the clock, read before db_mod_time
  std::optional<std::uint64_t> db_mod_time;  ///< the database's modification second, by path
};

/// The installed list as loaded, and what went wrong on the way, apart from
/// the list itself (InstalledPackageList). With a fetch error the list is
/// empty and the cache file untouched.
struct InstalledListLoad {
  InstalledPackageList packages;
  std::optional<CacheError> fetch_error;        ///< the database could not be read
  std::optional<CacheError> cache_write_error;  ///< the list was read but not cached
};

/// The source of the list at this moment: the clock is read before the
/// database's modification second, since a record is trusted only when it
/// was taken after the second in which the database last changed.
InstalledSource installed_source_now(std::string db_path, std::string cache_path);

/// The list as described above. A record written here carries the
/// modification second of the database file that was read (taken on its
/// descriptor), or 0 when that lies before the epoch, which is never valid.
InstalledListLoad load_installed_packages(const InstalledSource& source);

}  // namespace dovi
