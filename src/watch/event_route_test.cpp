/*
 * Builds inotify events and watch roles by hand and checks which pieces of work they lead to. The
 * fixture fills a port table and a link table, and its helper passes one event with one role to
 * route_event; a table of cases runs through it, while the lost queue and a watch of two roles
 * call route_event directly. Lists are compared with DueWork's own equality, so their order counts
 * as well. changed_target needs no tables and is tested without the fixture.
 */
#include "watch/event_route.h"

#include <sys/inotify.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dovi {

// GoogleTest finds this by the argument's namespace, so it stands in dovi and not in the unnamed
// one. The kind is printed as its number: a lookup of bash shows as {4, 0, bash}.
void PrintTo(const DueWork& due, std::ostream* out) {
  *out << "{" << static_cast<int>(due.kind) << ", " << due.number << ", " << due.name << "}";
}

namespace {

using Kind = DueWork::Kind;

// Installed: bash with its port in prtdir 0, vim with its port in prtdir 1,
// gone with no port; vim's port directory is reached through a link, whose
// watch 7 in prtdir 1 is for the entry "vim".
class EventRoute : public ::testing::Test {
 protected:
  EventRoute() {
    ports_["bash"].prtdir = 0;
    ports_["vim"].prtdir = 1;
    // Indexing alone makes the entry and leaves its prtdir unset, which sets an installed name
    // without a port apart from one missing from the table, such as zsh.
    ports_["gone"];
    port_links_["vim"].watches.push_back({7, 1, "vim"});
  }

  // The default descriptor 3 is not that of vim's link watch, so a case about links has to pass 7.
  std::vector<DueWork> route(std::uint32_t mask, std::string_view name, WatchRole role,
                             int wd = 3) const {
    return route_event({wd, mask, name}, {role}, ports_, port_links_);
  }

  // The names in the returned work view this table's keys, so it has to outlive the lists
  // compared.
  PortTable ports_;
  PortLinkTable port_links_;
};

TEST_F(EventRoute, LeadsEachEventToWhatItCanChange) {
  const std::uint32_t db = kDatabaseTarget, conf = kConfTarget;
  // Targets count the database and the configuration too; less kFirstPrtdirTarget, core is prtdir
  // 0 and opt prtdir 1, as in the fixture.
  const std::uint32_t core = kFirstPrtdirTarget, opt = kFirstPrtdirTarget + 1;
  struct Case {
    const char* what;
    std::uint32_t mask;
    std::string_view name;
    WatchRole role;
    std::vector<DueWork> expected;
  };
  // A lookup carries number 0 whichever prtdir the event came from, as the name is searched again
  // from the first one; a walk carries the target's own number.
  const Case cases[] = {
      {"the database written",
       IN_CLOSE_WRITE,
       "db",
       WatchRole::target_dir(db, "db"),
       {{Kind::kDatabase}}},
      {"the database replaced: walked again, as it may be a link now",
       IN_MOVED_TO,
       "db",
       WatchRole::target_dir(db, "db"),
       {{Kind::kWalkTarget, db}}},
      {"another file beside the database",
       IN_CLOSE_WRITE,
       "db.lock",
       WatchRole::target_dir(db, "db"),
       {}},
      {"prt-get.conf written",
       IN_CLOSE_WRITE,
       "prt-get.conf",
       WatchRole::target_dir(conf, "prt-get.conf"),
       {{Kind::kRebuild}}},
      {"a prtdir's own directory moved",
       IN_MOVE_SELF,
       "",
       WatchRole::target_dir(core),
       {{Kind::kWalkTarget, core}}},
      {"a prtdir's own mode changed",
       IN_ATTRIB,
       "",
       WatchRole::target_dir(core),
       {{Kind::kWalkTarget, core}}},
      {"an entry in the first prtdir: bash may move there",
       IN_CREATE,
       "bash",
       WatchRole::target_dir(core),
       {{Kind::kLookUp, 0, "bash"}}},
      {"vim's name in an earlier prtdir than its port's",
       IN_CREATE,
       "vim",
       WatchRole::target_dir(core),
       {{Kind::kLookUp, 0, "vim"}}},
      {"bash's name in a later prtdir than its port's changes nothing",
       IN_CREATE,
       "bash",
       WatchRole::target_dir(opt),
       {}},
      {"a name without a port, anywhere",
       IN_CREATE,
       "gone",
       WatchRole::target_dir(opt),
       {{Kind::kLookUp, 0, "gone"}}},
      {"a name not installed", IN_CREATE, "zsh", WatchRole::target_dir(core), {}},
      {"the entry on the way to the database",
       IN_MOVED_FROM,
       "var",
       WatchRole::ancestor(db, "var"),
       {{Kind::kWalkTarget, db}}},
      {"another entry on the way", IN_MOVED_FROM, "usr", WatchRole::ancestor(db, "var"), {}},
      {"bash's Pkgfile rewritten where it was found",
       IN_CLOSE_WRITE,
       "Pkgfile",
       WatchRole::port_dir(0, "bash"),
       {{Kind::kReread, 0, "bash"}}},
      {"a Pkgfile come anew may be a link",
       IN_CREATE,
       "Pkgfile",
       WatchRole::port_dir(0, "bash"),
       {{Kind::kLookUp, 0, "bash"}}},
      {"bash's Pkgfile in a prtdir that does not answer",
       IN_CLOSE_WRITE,
       "Pkgfile",
       WatchRole::port_dir(1, "bash"),
       {{Kind::kLookUp, 0, "bash"}}},
      {"another file in a port directory",
       IN_CLOSE_WRITE,
       "README",
       WatchRole::port_dir(0, "bash"),
       {}},
      {"a port directory removed",
       IN_DELETE_SELF,
       "",
       WatchRole::port_dir(0, "bash"),
       {{Kind::kLookUp, 0, "bash"}}},
      {"the linked entry on the way to vim's port",
       IN_MOVED_TO,
       "vim",
       WatchRole::port_link(1, "vim"),
       {{Kind::kLookUp, 0, "vim"}}},
      {"another entry where the link leads",
       IN_MOVED_TO,
       "emacs",
       WatchRole::port_link(1, "vim"),
       {}},
  };
  for (const Case& c : cases) {
    // A link role is matched by descriptor as well as by entry, and the fixture holds vim's link
    // under 7.
    const int wd = c.role.kind() == WatchRole::Kind::kPortLink ? 7 : 3;
    EXPECT_EQ(route(c.mask, c.name, c.role, wd), c.expected) << c.what;
  }
  // A lost queue, whatever the watch.
  EXPECT_EQ(route_event({-1, IN_Q_OVERFLOW, {}}, {}, ports_, port_links_),
            std::vector<DueWork>{{Kind::kRebuild}});
  // A link watch of another descriptor is not the one the event came on.
  EXPECT_TRUE(route(IN_MOVED_TO, "vim", WatchRole::port_link(1, "vim"), 8).empty());
}

// One directory can lie on the way to several targets, as the root does for var and etc. The
// deletion carries no entry name to compare, so both roles give a walk, in the order of the roles.
TEST_F(EventRoute, EveryRoleOfAWatchHasItsSay) {
  const std::vector<WatchRole> roles = {WatchRole::ancestor(kDatabaseTarget, "var"),
                                        WatchRole::ancestor(kConfTarget, "etc")};
  EXPECT_EQ(route_event({3, IN_DELETE_SELF, {}}, roles, ports_, port_links_),
            (std::vector<DueWork>{{Kind::kWalkTarget, kDatabaseTarget},
                                  {Kind::kWalkTarget, kConfTarget}}));
}

TEST(ChangedTarget, IsTheDatabaseTheConfigurationOrAPrtdir) {
  EXPECT_EQ(changed_target(kDatabaseTarget), DueWork{Kind::kDatabase});
  EXPECT_EQ(changed_target(kConfTarget), DueWork{Kind::kRebuild});
  // The number changes from a target's to a prtdir's: kFirstPrtdirTarget + 2 comes back as 2.
  EXPECT_EQ(changed_target(kFirstPrtdirTarget + 2), (DueWork{Kind::kPrtdirNames, 2}));
}

}  // namespace
}  // namespace dovi
