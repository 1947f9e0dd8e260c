// Where the watch mode finds a package's port and reads its version: one
// lookup by path for a name, holding no descriptor between lookups, so that
// a name can be looked up again after any change.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/file.h"

namespace dovi {

/// The prtdir (its index in the list) whose port directory holds the
/// package's port, and that port's version; nothing for either when there
/// is none.
struct FoundPort {
  std::optional<std::size_t> prtdir;
  std::optional<std::string> version;

  bool operator==(const FoundPort&) const = default;
};

/// The port of `name` in the first prtdir of `prtdirs` that holds it, as
/// the print mode finds it, by status calls and opens alone.
FoundPort find_port(const std::vector<std::string>& prtdirs, std::string_view name,
                    BoundedReader& reader);

/// The port directory of `name` under the prtdir value `prtdir`.
std::string port_directory(std::string_view prtdir, std::string_view name);

/// The directory that the prtdir value `prtdir` names.
std::string prtdir_directory(std::string_view prtdir);

/// The version in the Pkgfile of the port directory `dir`; nothing when it
/// cannot be read or has none.
std::optional<std::string> read_port_version(const std::string& dir, BoundedReader& reader);

}  // namespace dovi
