// The installed-package list: (name, optional version) in database order.
// Plain data made by the database reader and shared by the cache record, the
// port lookup and the report: the one header that the readers of layer 2
// share across their directories (see docs/architecture.md).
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
