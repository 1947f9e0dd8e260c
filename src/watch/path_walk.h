// The walk of a path for its watches, from the root down: each directory is
// watched before the next component is looked at, so that no change falls
// between a look and its watch. A symbolic link is followed: its directory
// stays watched (for the link re-pointed), and so is the way to where it
// leads. A directory that may not be read is passed through, its parent
// watched for its name.
//
// System calls: inotify_add_watch through WatchMap, readlink(2), and
// faccessat(2) and statx(2) of a directory that may not be watched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/io_error.h"
#include "watch/watch_map.h"

namespace dovi {

/// Where a walked path puts a directory, which decides its role.
enum class Place : std::uint8_t {
  kWay,     ///< on the way, for the entry towards what is followed
  kHolder,  ///< holding the followed file, for its entry
  kEnd,     ///< the followed directory itself
};

/// Whom a path is walked for: the role of each directory, and where its
/// watches and the link targets their roles view are kept.
class WalkOwner {
 public:
  virtual WatchRole role(Place place, std::string_view entry, bool through_linked_file) = 0;
  virtual void keep(int wd, const WatchRole& role, std::string_view entry,
                    const std::string& dir) = 0;
  /// The watch it held for `dir` before this walk, which may stand on when
  /// `dir` can no longer be watched.
  virtual std::optional<int> held(const std::string& dir) const = 0;
  /// A stable copy of `text` (a link's target), which roles may view.
  virtual std::string_view keep_text(std::string text) = 0;
  /// The deepest directory watched, for its file system.
  virtual void reached(const std::string& dir) = 0;

 protected:
  ~WalkOwner() = default;
};

/// Walks `path` from its first `watched` bytes (a directory watched already;
/// none: from the root), each directory given the role `owner` says. A link, and
/// a final file (when `names_file`) that is one, is followed, up to 40 links
/// as in the kernel's own resolution. Gives the first failure to watch a
/// directory that exists (ENOSPC, EMFILE, unreadable), below which changes
/// are seen only by a full check.
[[nodiscard]] std::optional<IoError> walk_path(WatchMap& watches, std::string_view path,
                                               std::size_t watched, bool names_file,
                                               WalkOwner& owner);

}  // namespace dovi
