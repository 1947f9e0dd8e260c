// The process-wide installed-package list, built once: from the cache file
// while it is valid for the package database, else from the database, which
// is then written back to the cache file.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <variant>

#include "cache/cache_error.h"
#include "ports/installed_package.h"

namespace dovi {

/// A list read from the database, and the error of writing it to the cache.
struct FetchedPackages {
  InstalledPackageList packages;
  std::optional<CacheError> cache_write_error;
};

/// Reads the database and writes the cache file with `db_mod_time` and
/// `timestamp`; the database's open failure otherwise.
std::variant<FetchedPackages, CacheError> fetch_installed_packages(
    std::uint64_t db_mod_time, std::optional<std::uint64_t> timestamp);

/// Builds the list as described above, writing any failure as one line on
/// standard error. May stop the process (cache path resolution).
InstalledPackageList build_installed_packages();

/// The list behind a lock; the first lock() builds it.
class InstalledPackages {
 public:
  /// The lock and the list it guards. Throws std::system_error when the
  /// lock cannot be taken.
  class Guard {
   public:
    const InstalledPackageList& operator*() const { return list_; }
    const InstalledPackageList* operator->() const { return &list_; }

   private:
    friend class InstalledPackages;
    Guard(std::unique_lock<std::mutex> lock, const InstalledPackageList& list)
        : lock_(std::move(lock)), list_(list) {}
    std::unique_lock<std::mutex> lock_;
    const InstalledPackageList& list_;
  };

  Guard lock();

 private:
  std::mutex mutex_;
  std::optional<InstalledPackageList> list_;
};

inline InstalledPackages INSTALLED_PACKAGES;

}  // namespace dovi
