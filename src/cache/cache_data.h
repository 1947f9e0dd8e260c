// The record stored in the cache file dovi.json.
#pragma once

#include <cstdint>
#include <optional>

#include "package_db/package_list.h"

namespace dovi {

struct CacheData {
  InstalledPackageList data;
  std::optional<std::uint64_t> timestamp;    ///< clock second taken before db_mod_time
  std::optional<std::uint64_t> db_mod_time;  ///< database modification second

  bool operator==(const CacheData&) const = default;
};

}  // namespace dovi
