#include "watch/watch_map.h"

#include <sys/inotify.h>

#include <algorithm>

namespace dovi {

std::uint32_t watch_mask() {
  return IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY |
         IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
}

Result<int, IoError> WatchMap::add(const std::string& path, WatchRole role) {
  auto wd = inotify_.add_watch(path, watch_mask());
  if (wd) roles_[wd.value()].push_back(std::move(role));
  return wd;
}

void WatchMap::remove(int wd, const WatchRole& role) {
  const auto found = roles_.find(wd);
  if (found == roles_.end()) return;
  std::vector<WatchRole>& roles = found->second;
  const auto at = std::find(roles.begin(), roles.end(), role);
  if (at != roles.end()) roles.erase(at);
  if (roles.empty()) {
    roles_.erase(found);
    inotify_.remove_watch(wd);
  }
}

const std::vector<WatchRole>& WatchMap::roles(int wd) const {
  static const std::vector<WatchRole> kNone;
  const auto found = roles_.find(wd);
  return found == roles_.end() ? kNone : found->second;
}

void WatchMap::clear() {
  for (const auto& [wd, roles] : roles_) inotify_.remove_watch(wd);
  roles_.clear();
}

}  // namespace dovi
