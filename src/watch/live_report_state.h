// What the live report keeps between changes, which its event routing reads:
// each installed name's port and its watches, including those that follow
// links on the way; each target's watches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "watch/watch_map.h"

namespace dovi {

/// The numbering of the targets: the database, prt-get.conf, then the
/// prtdirs in search order.
inline constexpr std::size_t kDatabaseTarget = 0;
inline constexpr std::size_t kConfTarget = 1;
inline constexpr std::size_t kFirstPrtdirTarget = 2;

/// A watch of a target, and the directory it was set on; none once that
/// directory was moved or deleted, when the watch may not stand for it.
struct TargetWatch {
  int wd;
  WatchRole role;
  std::string dir;
};

/// A file or directory the report depends on: the database, prt-get.conf
/// or a prtdir.
struct Target {
  std::string path;
  bool is_file = false;  ///< watched through the directory holding it
  /// The watches standing for it, from the root down to the directory
  /// itself (or the one holding the file, or the deepest that exists), so
  /// that a rename, removal or mode change anywhere on its path is seen;
  /// and the targets of the links on the way, which roles view.
  std::vector<TargetWatch> watches;
  std::deque<std::string> links;
  std::string checked;  ///< the deepest directory whose file system was checked
};

/// A watch on the way through a link to a name's port directory or
/// Pkgfile, with its prtdir and the entry its events must name.
struct PortLinkWatch {
  int wd;
  std::uint32_t prtdir;
  std::string_view entry;
};

/// The watches that follow links on the way to a name's port directories
/// and Pkgfiles (most names have none), and the links' targets their
/// entries view.
struct PortLinks {
  std::vector<PortLinkWatch> watches;
  std::deque<std::string> texts;
};

/// The watch of a name's port directory in one prtdir.
struct PortDirWatch {
  std::uint32_t prtdir;
  int wd;

  bool operator==(const PortDirWatch&) const = default;
};

/// What a name's port lookup found; one for each installed name, so it is
/// kept small: the prtdir as an index, no copy of the lookup's own form.
struct PortState {
  std::optional<std::uint32_t> prtdir;  ///< the prtdir whose Pkgfile answers
  /// That Pkgfile's version-release; nothing when it gives none.
  std::optional<std::string> version;
  std::vector<PortDirWatch> port_dir_watches;
};

/// Names are looked up by view as well, as watch roles and events hold them.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept {
    return std::hash<std::string_view>{}(name);
  }
};
using PortTable = std::unordered_map<std::string, PortState, NameHash, std::equal_to<>>;
using PortLinkTable = std::unordered_map<std::string, PortLinks, NameHash, std::equal_to<>>;

}  // namespace dovi
