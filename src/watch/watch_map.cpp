/*
 * Keeps the roles of each watch descriptor beside the kernel's own watches. inotify gives the same
 * descriptor for a directory watched twice, so add() and share() gather several roles under it,
 * and watches_ counts descriptors, not roles. remove() and remove_port_roles() end the kernel's
 * watch with its last role, while forget() only drops the records.
 */
#include "watch/watch_map.h"

#include <sys/inotify.h>

#include <algorithm>
#include <iterator>

namespace dovi {

std::uint32_t watch_mask() {
  return IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY |
         IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
}

Result<int, IoError> WatchMap::add(const std::string& path, WatchRole role) {
  auto wd = inotify_.add_watch(path, watch_mask());
  if (wd) {
    // Must come before the emplace: only now does a missing wd mean a new watch.
    if (!roles_.count(wd.value())) ++watches_;
    roles_.emplace(wd.value(), std::move(role));
  }
  return wd;
}

bool WatchMap::share(int wd, WatchRole role) {
  if (!roles_.contains(wd)) return false;
  roles_.emplace(wd, role);
  return true;
}

void WatchMap::remove_port_roles() {
  for (auto at = roles_.begin(); at != roles_.end();) {
    const int wd = at->first;
    // Stays valid through the erasures below, as erasing from an unordered_multimap invalidates
    // only iterators to the erased element.
    const auto end = roles_.equal_range(wd).second;
    bool kept = false;
    while (at != end) {
      const WatchRole::Kind kind = at->second.kind();
      if (kind == WatchRole::Kind::kPortDir || kind == WatchRole::Kind::kPortLink) {
        at = roles_.erase(at);
      } else {
        kept = true;
        ++at;
      }
    }
    if (!kept) {
      --watches_;
      inotify_.remove_watch(wd);
    }
  }
}

void WatchMap::remove(int wd, const WatchRole& role) {
  const auto [begin, end] = roles_.equal_range(wd);
  auto at = std::find_if(begin, end,
                         [&role](const auto& entry) { return entry.second.is_identical(role); });
  if (at == end) {
    at = std::find_if(begin, end, [&role](const auto& entry) { return entry.second == role; });
  }
  if (at == end) return;
  // Asked before the erase, which would invalidate begin when the role found is the first.
  const bool last = std::next(begin) == end;
  roles_.erase(at);
  if (last) {
    --watches_;
    inotify_.remove_watch(wd);
  }
}

std::vector<WatchRole> WatchMap::roles(int wd) const {
  std::vector<WatchRole> roles;
  const auto [begin, end] = roles_.equal_range(wd);
  for (auto at = begin; at != end; ++at) roles.push_back(at->second);
  return roles;
}

void WatchMap::forget(int wd) {
  if (roles_.erase(wd) > 0) --watches_;
}

}  // namespace dovi
