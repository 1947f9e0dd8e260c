// The watches of the watch mode and what each stands for: a directory the
// report depends on or one on the way to it, a package's port directory in
// one prtdir, or a directory on the way through a link to one. One inotify
// watch may stand for several (two prtdirs naming the same directory); it is
// removed when the last one goes.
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

/// What the events of a watch are about. A role is small, as there is one per
/// installed name's port directory: its text views what the map's owner keeps
/// while the watch stands (a package's name, a path component), and roles
/// compare by that text.
class WatchRole {
 public:
  enum class Kind : std::uint8_t {
    kTarget,    ///< target target()'s directory itself, or the one holding its file entry()
    kAncestor,  ///< a directory on the way to target target(), for its entry() towards it
    kPortDir,   ///< the port directory of package() in prtdir prtdir()
    kPortLink,  ///< a directory on the way through a symbolic link to the port
                ///< directory or Pkgfile of package() in prtdir prtdir()
  };

  WatchRole() = default;
  static WatchRole target_dir(std::uint32_t target, std::string_view file = {}) {
    return {Kind::kTarget, target, file};
  }
  static WatchRole ancestor(std::uint32_t target, std::string_view entry) {
    return {Kind::kAncestor, target, entry};
  }
  static WatchRole port_dir(std::uint32_t prtdir, std::string_view package) {
    return {Kind::kPortDir, prtdir, package};
  }
  static WatchRole port_link(std::uint32_t prtdir, std::string_view package) {
    return {Kind::kPortLink, prtdir, package};
  }

  Kind kind() const { return kind_; }
  /// The target of a kTarget or kAncestor role: its index in the owner's list.
  std::uint32_t target() const { return number_; }
  /// The prtdir of a kPortDir or kPortLink role: its index in the prtdir list.
  std::uint32_t prtdir() const { return number_; }
  /// The entry of a kAncestor role, or the file of a kTarget role (empty
  /// for the target's own directory).
  std::string_view entry() const { return text_; }
  /// The package of a kPortDir or kPortLink role.
  std::string_view package() const { return text_; }

  bool operator==(const WatchRole&) const = default;
  /// Equal, and viewing the very same text: of two equal roles a walk set
  /// anew and an old one, the old one's text may be about to go.
  bool is_identical(const WatchRole& other) const {
    return *this == other && text_.data() == other.text_.data();
  }

 private:
  WatchRole(Kind kind, std::uint32_t number, std::string_view text)
      : kind_(kind), number_(number), text_(text) {}

  Kind kind_ = Kind::kTarget;
  std::uint32_t number_ = 0;
  std::string_view text_;
};

/// The events every watch asks for: entries created, deleted, moved,
/// written or changed in their status, and the directory itself deleted or
/// moved. Only directories are watched, and a path whose last component is
/// a symbolic link is not followed (ENOTDIR): the owner follows links
/// itself, to watch the way to where they lead.
std::uint32_t watch_mask();

class WatchMap {
 public:
  explicit WatchMap(Inotify& inotify) : inotify_(inotify) {}

  /// Watches `path` for `role`: the watch descriptor, or the failure (ENOENT:
  /// nothing there; ENOTDIR: no directory, or a link; EACCES: unreadable).
  Result<int, IoError> add(const std::string& path, WatchRole role);

  /// Adds `role` to watch `wd`, which stands already: false when it is not
  /// (or no longer) ours. For a directory that can no longer be watched
  /// anew, whose watch from before still gives its events.
  bool share(int wd, WatchRole role);

  /// Drops every kPortDir and kPortLink role without looking at its text,
  /// and each watch left with no role.
  void remove_port_roles();

  /// Drops `role` from watch `wd` (the one identical to it, else one equal
  /// to it), and the watch when no role is left.
  void remove(int wd, const WatchRole& role);

  /// The roles of watch `wd`; none for a watch that is not (or no longer) ours.
  std::vector<WatchRole> roles(int wd) const;

  /// Forgets watch `wd`, which the kernel has removed (IN_IGNORED).
  void forget(int wd);

  std::size_t size() const { return watches_; }

 private:
  Inotify& inotify_;
  // Most watches have one role: each role is a node of its own.
  std::unordered_multimap<int, WatchRole> roles_;
  std::size_t watches_ = 0;
};

}  // namespace dovi
