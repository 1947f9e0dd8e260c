// The report of the watch mode, kept current: the installed list, each
// name's port, and watches on what those answers depend on (the database's
// and prt-get.conf's directories, each prtdir, each name's port directories
// up to the prtdir that holds it), watched from the root down through links
// (path_walk). Events are noted as they come (event_route) and worked off
// together once they settle.
//
// A directory that may not be read is watched through its parent, whose
// IN_ATTRIB says when to try again; one watched before its mode was taken
// away keeps that watch, whose own IN_ATTRIB is the only word of a mount
// root's mode. A mount root never watched is told as a watch failure, so
// everything is checked at the fixed interval.
//
// System calls: those of the installed-list policy, the port lookup and the
// path walk, inotify_rm_watch, and statfs and stat of a watched tree's file
// system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "installed/installed_packages.h"
#include "ports/port_lookup.h"
#include "report/report.h"
#include "system_report/system_report.h"
#include "util/inotify.h"
#include "util/io_error.h"
#include "watch/event_route.h"
#include "watch/live_report_state.h"
#include "watch/watch_map.h"

namespace dovi {

class LiveReport {
 public:
  /// A report on `sources` that watches through `inotify`, or, when it is
  /// null, watches nothing and is brought up to date by rebuild() alone.
  LiveReport(ReportSources sources, Inotify* inotify);

  /// Reads everything again; every watch is set anew first, so that a
  /// change made while reading is still seen.
  void rebuild();

  /// Notes what `event` affects, to be redone by settle().
  void note(const InotifyEvent& event);

  /// Whether note() left work for settle().
  bool unsettled() const;

  /// Redoes what the noted events affect.
  void settle();

  /// The report as it stands.
  Report report() const;

  /// The installed list as last loaded, with its errors.
  const InstalledListLoad& installed() const { return installed_; }

  /// The first failure to add a watch for a directory that exists (ENOSPC
  /// when max_user_watches is reached, EMFILE), since the last call; what
  /// it would have watched is then seen only by rebuild().
  [[nodiscard]] std::optional<IoError> take_watch_failure();

  /// The number of inotify watches held.
  std::size_t watch_count() const { return watches_ ? watches_->size() : 0; }

  /// A watched directory on a file system changed elsewhere without an event
  /// here (NFS, CIFS, 9p, FUSE), and that file system's short name.
  struct RemoteTree {
    std::string path;
    std::string_view file_system;
  };
  /// The watched directories found on such a file system since the last
  /// call; each file system is told of once a run.
  std::vector<RemoteTree> take_remote_trees();

 private:
  class TargetOwner;
  class PortOwner;

  void load_conf();
  void load_installed();
  // Watches `name`'s port directory in `prtdir`, and its Pkgfile when that
  // is a link: the directory's watch, or nothing when it cannot be watched.
  std::optional<int> watch_port_dir(std::uint32_t prtdir, std::string_view name,
                                    const std::string& port_dir);
  void keep_failure(std::optional<IoError> failure);
  void check_file_system(const std::string& dir);
  // Walks target `target` anew; the watches of `earlier` (targets from
  // before, whose watches the caller removes afterwards) may be held.
  void walk_target(std::size_t target, const std::vector<Target>& earlier);
  void arm_target(std::size_t target);
  void release_targets(const std::vector<Target>& earlier);
  void lose_watched_dir(int wd);
  void arm_all();
  std::optional<PortLinks> take_port_links(std::string_view name);
  void release_port_links(std::string_view name, const PortLinks& links);
  // Looks `requests` up, each port directory watched before its Pkgfile is
  // opened; a request marked in `rereads` keeps the watch of the directory
  // it starts at.
  void look_up(PortLookup& lookup, const std::vector<PortRequest>& requests,
               const std::vector<bool>& rereads);
  void reload_database();
  void make_due(const DueWork& due);
  void look_up_names_prtdir_can_change(std::size_t prtdir);

  ReportSources sources_;
  std::optional<WatchMap> watches_;
  std::vector<std::string> prtdirs_;
  std::optional<PortLookup> by_paths_;        // the lookups after a change
  std::vector<bool> prtdir_missing_;          // for each prtdir: it names no directory
  std::optional<std::string> ports_problem_;  // why prt-get.conf gave no prtdirs
  InstalledListLoad installed_;
  PortTable ports_;  // its keys are the names that port-directory roles view
  PortLinkTable port_links_;
  // The database, the configuration, each prtdir; roles view components of
  // their paths, so it is filled only by arm_all.
  std::vector<Target> targets_;
  std::optional<IoError> watch_failure_;
  std::vector<std::uint64_t> remote_devices_;  // the file systems told of
  std::vector<RemoteTree> remote_trees_;

  // The work noted since the last settle().
  bool rebuild_due_ = false;
  bool database_due_ = false;
  std::unordered_set<std::size_t> targets_due_;
  std::unordered_set<std::string> lookups_due_;
  std::unordered_set<std::string> pkgfiles_due_;
};

}  // namespace dovi
