#include "watch/event_route.h"

#include <sys/inotify.h>

#include <algorithm>

#include "ports/port_dir.h"

namespace dovi {
namespace {

bool is_self_event(const InotifyEvent& event) {
  return event.name.empty() && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB));
}

// A Pkgfile written or changed in its status in place, where it was found.
constexpr std::uint32_t kPkgfileRewritten = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;

// An entry that came or went: where a file was, a link may be now.
constexpr std::uint32_t kEntryReplaced = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;

}  // namespace

DueWork changed_target(std::size_t target) {
  if (target == kDatabaseTarget) return {DueWork::Kind::kDatabase};
  if (target == kConfTarget) return {DueWork::Kind::kRebuild};
  return {DueWork::Kind::kPrtdirNames, target - kFirstPrtdirTarget};
}

std::vector<DueWork> route_event(const InotifyEvent& event, const std::vector<WatchRole>& roles,
                                 const PortTable& ports, const PortLinkTable& port_links) {
  if (event.mask & IN_Q_OVERFLOW) return {{DueWork::Kind::kRebuild}};
  std::vector<DueWork> due;
  const bool gone = event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF);
  const bool itself = gone || is_self_event(event);
  for (const WatchRole& role : roles) {
    switch (role.kind()) {
      case WatchRole::Kind::kTarget:
        if (itself) {
          due.push_back({DueWork::Kind::kWalkTarget, role.target()});
        } else if (!role.entry().empty()) {
          // The directory holding the database or the configuration: the
          // file replaced may be a link now, or no longer one.
          if (event.name != role.entry()) break;
          if (event.mask & kEntryReplaced) {
            due.push_back({DueWork::Kind::kWalkTarget, role.target()});
          } else {
            due.push_back(changed_target(role.target()));
          }
        } else if (role.target() >= kFirstPrtdirTarget && !event.name.empty()) {
          // An entry of a prtdir: only a name without a port, or with one
          // in this prtdir or a later one, can be answered anew.
          const auto at = ports.find(event.name);
          if (at == ports.end()) break;
          const auto& holder = at->second.prtdir;
          if (!holder || *holder >= role.target() - kFirstPrtdirTarget) {
            due.push_back({DueWork::Kind::kLookUp, 0, at->first});
          }
        }
        break;
      case WatchRole::Kind::kAncestor:
        if (itself || event.name == role.entry()) {
          due.push_back({DueWork::Kind::kWalkTarget, role.target()});
        }
        break;
      case WatchRole::Kind::kPortDir: {
        const auto at = ports.find(role.package());
        if (at == ports.end()) break;
        if (itself) {
          due.push_back({DueWork::Kind::kLookUp, 0, at->first});
        } else if (event.name == kPkgfileName) {
          // A Pkgfile that came anew may be a link: only a lookup follows it.
          const bool reread =
              at->second.prtdir == role.prtdir() && (event.mask & kPkgfileRewritten);
          due.push_back({reread ? DueWork::Kind::kReread : DueWork::Kind::kLookUp, 0, at->first});
        }
        break;
      }
      case WatchRole::Kind::kPortLink: {
        const auto at = port_links.find(role.package());
        if (at == port_links.end()) break;
        const std::vector<PortLinkWatch>& watches = at->second.watches;
        if (std::any_of(watches.begin(), watches.end(), [&](const PortLinkWatch& watch) {
              return watch.wd == event.wd && watch.prtdir == role.prtdir() &&
                     (itself || event.name == watch.entry);
            })) {
          due.push_back({DueWork::Kind::kLookUp, 0, role.package()});
        }
        break;
      }
    }
  }
  return due;
}

}  // namespace dovi
