// Where an inotify event leads: from the event and the roles of its watch
// to the work it makes due, each piece redoing only what the event can
// change. A Pkgfile rewritten where it was found is read again; a port
// directory come or gone, or a link on the way to one changed, has its
// name looked up again; an entry of a prtdir has the name it may hold
// looked up when that prtdir can change its answer; the database changed
// reloads the list; prt-get.conf changed and a lost event queue rebuild
// everything; a directory on the way to a target moved, removed or changed
// in its mode has the target walked again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "util/inotify.h"
#include "watch/live_report_state.h"
#include "watch/watch_map.h"

namespace dovi {

/// A piece of work an event makes due.
struct DueWork {
  enum class Kind : std::uint8_t {
    kRebuild,      ///< everything read again
    kDatabase,     ///< the installed list reloaded
    kWalkTarget,   ///< target `number` walked again, then taken as changed
    kPrtdirNames,  ///< every name prtdir `number` can change looked up again
    kLookUp,       ///< `name` looked up again from the first prtdir
    kReread,       ///< `name`'s Pkgfile read again where it was found
  };
  DueWork(Kind kind_of, std::size_t number_of = 0, std::string_view name_of = {})
      : kind(kind_of), number(number_of), name(name_of) {}

  Kind kind;
  std::size_t number;
  std::string_view name;  ///< views the key in the port table

  bool operator==(const DueWork&) const = default;
};

/// What target `target` changed in place makes due.
DueWork changed_target(std::size_t target);

/// What `event` on a watch of `roles` makes due, given the ports found
/// and the link watches held.
std::vector<DueWork> route_event(const InotifyEvent& event, const std::vector<WatchRole>& roles,
                                 const PortTable& ports, const PortLinkTable& port_links);

}  // namespace dovi
