// The installed-package list: (name, optional version) in database order.
// Plain data made by the database reader beside it, and held by the cache
// record, taken by the port lookup and made into the report.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dovi {

struct InstalledPackage {
  std::string name;
  std::optional<std::string> version;  ///< absent only in lists from the cache

  bool operator==(const InstalledPackage&) const = default;
};

using InstalledPackageList = std::vector<InstalledPackage>;

}  // namespace dovi
