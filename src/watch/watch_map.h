// The watches of the watch mode and what each stands for: a directory the
// report depends on, the nearest existing ancestor of one that is missing,
// or the port directory of an installed package in one prtdir. One inotify
// watch may stand for several of them (two prtdir values naming the same
// directory); it is removed when the last one goes.
//
// System calls: inotify_add_watch and inotify_rm_watch, through Inotify.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/inotify.h"
#include "util/io_error.h"
#include "util/result.h"

namespace dovi {

/// What the events of a watch are about. A role is small, as there is one
/// for each installed name's port directory: `name` views text that the
/// owner of the map keeps while the watch stands (the package's name in its
/// table of ports, or a component of the target's path), and roles compare
/// by that text.
struct WatchRole {
  enum class Kind : std::uint8_t {
    kTarget,    ///< the directory of target `index` itself
    kAncestor,  ///< an ancestor of missing target `index`; `name`: the entry towards it
    kPortDir,   ///< the port directory of package `name` in prtdir `index`
  };
  Kind kind = Kind::kTarget;
  std::uint32_t index = 0;
  std::string_view name;

  bool operator==(const WatchRole&) const = default;
};

/// The events every watch asks for: entries created, deleted, moved,
/// written or changed in their status, and the directory itself deleted or
/// moved. Only directories are watched.
std::uint32_t watch_mask();

class WatchMap {
 public:
  explicit WatchMap(Inotify& inotify) : inotify_(inotify) {}

  /// Watches `path` for `role`: the watch descriptor, or the failure of
  /// inotify_add_watch (ENOENT, ENOTDIR: no directory there).
  Result<int, IoError> add(const std::string& path, WatchRole role);

  /// Drops `role` from watch `wd`, and the watch when no role is left.
  void remove(int wd, const WatchRole& role);

  /// The roles of watch `wd`; none for a watch that is not (or no longer) ours.
  std::vector<WatchRole> roles(int wd) const;

  /// Forgets watch `wd`, which the kernel has removed (IN_IGNORED).
  void forget(int wd);

  /// Removes every watch.
  void clear();

  /// The number of watches held.
  std::size_t size() const { return watches_; }

 private:
  Inotify& inotify_;
  // Most watches have one role: each role is a node of its own.
  std::unordered_multimap<int, WatchRole> roles_;
  std::size_t watches_ = 0;
};

}  // namespace dovi
