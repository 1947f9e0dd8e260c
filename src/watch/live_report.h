// The report of the watch mode, kept current: the installed list, for each
// installed name the prtdir and version its port was found with, and the
// watches on what those answers depend on (the database's directory,
// prt-get.conf's directory, each prtdir, and the port directories of each
// name up to the prtdir that holds it). Events are noted as they come and
// worked off together once they settle, each redoing only what it can
// change: a Pkgfile edit re-reads that Pkgfile, a port directory come or
// gone looks up the names it can affect, a database change reloads the
// list and looks up the names that are new; prt-get.conf and a lost event
// queue rebuild everything.
//
// Every path is watched from the root down, each directory before what lies
// below it is looked at, so that no change falls between a look and its
// watch. A symbolic link on the way is followed: its own directory stays
// watched (for the link re-pointed), and so is every directory on the way
// to where it leads (for the target moved away or back); a link to a file
// (prt-get.conf, a Pkgfile) has the directory holding the target watched.
// A directory that exists but may not be read is watched through the
// directory above it, whose IN_ATTRIB for its name says when to try again;
// on the way to the database, prt-get.conf or a prtdir, one that was
// watched before its mode was taken away keeps that watch, whose own
// IN_ATTRIB says so too (the only word of a mount root's mode, of which the
// directory it is mounted on is not told). A mount root that was never
// watched, like a directory that may be passed through but not read, is
// told of as a watch failure, so that everything is checked at the fixed
// interval.
//
// System calls: those of the installed-list policy and of the port lookup,
// inotify_add_watch and inotify_rm_watch, readlink for a path that may be a
// link, statfs and stat of a watched tree's file system, and statx of a
// directory that may not be watched (is_mount_root).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "installed/installed_packages.h"
#include "ports/port_lookup.h"
#include "report/report.h"
#include "util/inotify.h"
#include "util/io_error.h"
#include "watch/watch_map.h"

namespace dovi {

/// The files a report depends on.
struct ReportSources {
  std::string db_path;     ///< the package database
  std::string cache_path;  ///< the cache file, its directory present
  std::string conf_path;   ///< prt-get.conf
};

class LiveReport {
 public:
  /// A report on `sources` that watches through `inotify`, or, when it is
  /// null, watches nothing and is brought up to date by rebuild() alone.
  LiveReport(ReportSources sources, Inotify* inotify);

  /// Reads everything again: the configuration, the installed list through
  /// the cache policy, and every port; every watch is set anew first, so
  /// that a change made while reading is still seen.
  void rebuild();

  /// Notes what `event` affects, to be redone by settle().
  void note(const InotifyEvent& event);

  /// Whether note() left work for settle().
  bool unsettled() const;

  /// Redoes what the noted events affect.
  void settle();

  /// The report as it stands, with `ports_error` as the reason why no port
  /// could be looked up.
  Report report(std::optional<std::string> ports_error = std::nullopt) const;

  /// The installed list as last loaded, with its errors.
  const InstalledPackages& installed() const { return installed_; }

  /// Why prt-get.conf could not be read, when it could not.
  const std::optional<IoError>& conf_error() const { return conf_error_; }

  /// The first failure to add a watch for a directory that exists (ENOSPC
  /// when max_user_watches is reached, EMFILE), since the last call; what
  /// it would have watched is then seen only by rebuild().
  std::optional<IoError> take_watch_failure();

  /// The number of inotify watches held.
  std::size_t watch_count() const { return watches_ ? watches_->size() : 0; }

  /// A watched directory on a file system where changes can be made
  /// elsewhere without an event here (NFS, CIFS, 9p, FUSE), and that file
  /// system's short name.
  struct RemoteTree {
    std::string path;
    std::string_view file_system;
  };
  /// The watched directories found on such a file system since the last
  /// call; each file system is told of once a run.
  std::vector<RemoteTree> take_remote_trees();

 private:
  // Where a followed path puts a directory, which decides its role.
  enum class Place : std::uint8_t {
    kWay,     // on the way, for the entry towards what is followed
    kHolder,  // holding the followed file, for its entry
    kEnd,     // the followed directory itself
  };
  // Whom a followed path is watched for: the role of each directory, and
  // where its watches and the link targets their roles view are kept.
  class WatchOwner {
   public:
    virtual WatchRole role(Place place, std::string_view entry, bool through_linked_file) = 0;
    virtual void keep(int wd, const WatchRole& role, std::string_view entry,
                      const std::string& dir) = 0;
    // The watch it held for `dir` before this walk, which may stand on
    // when `dir` can no longer be watched.
    virtual std::optional<int> held(const std::string& dir) const = 0;
    // A stable copy of `text` (a link's target), which roles may view.
    virtual std::string_view keep_text(std::string text) = 0;
    // The deepest directory watched, for its file system.
    virtual void reached(const std::string& dir) = 0;

   protected:
    ~WatchOwner() = default;
  };
  class TargetOwner;
  class PortOwner;

  // A watch of a target, and the directory it was set on; none once that
  // directory was moved or deleted, when the watch may not stand for it.
  struct TargetWatch {
    int wd;
    WatchRole role;
    std::string dir;
  };
  struct Target {
    std::string path;
    bool is_file = false;  // watched through the directory holding it
    // The watches standing for it, from the root down to the directory
    // itself (or the one holding the file, or the deepest that exists),
    // so that a rename, removal or mode change anywhere on its path is
    // seen; and the targets of the links on the way, which roles view.
    std::vector<TargetWatch> watches;
    std::deque<std::string> links;
    std::string checked;  // the deepest directory whose file system was checked
  };
  // The watches that follow links on the way to a name's port directories
  // and Pkgfiles (most names have none): each with its prtdir and the entry
  // its events must name, and the links' targets those entries view.
  struct PortLinks {
    struct Watch {
      int wd;
      std::uint32_t prtdir;
      std::string_view entry;
    };
    std::vector<Watch> watches;
    std::deque<std::string> texts;
  };
  struct PortDirWatch {
    std::uint32_t prtdir;
    int wd;

    bool operator==(const PortDirWatch&) const = default;
  };
  // What a name's port lookup found; one for each installed name, so it is
  // kept small: the prtdir as an index, no copy of the lookup's own form.
  struct PortState {
    std::optional<std::uint32_t> prtdir;  // the prtdir whose Pkgfile answers
    // That Pkgfile's version-release; nothing when it gives none.
    std::optional<std::string> version;
    std::vector<PortDirWatch> port_dir_watches;
  };
  // Names are looked up by view as well, as watch roles and events hold them.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
      return std::hash<std::string_view>{}(name);
    }
  };
  using PortTable = std::unordered_map<std::string, PortState, NameHash, std::equal_to<>>;
  using PortLinkTable = std::unordered_map<std::string, PortLinks, NameHash, std::equal_to<>>;

  void load_conf();
  void load_installed();
  // Watches the port directory `port_dir` of installed `name` (the key of
  // its port answer, which the roles view) in prtdir `prtdir`, and its
  // Pkgfile when that is a link, through watch_followed: the port
  // directory's watch, or nothing when it cannot be watched.
  std::optional<int> watch_port_dir(std::uint32_t prtdir, std::string_view name,
                                    const std::string& port_dir);
  void watch_followed(std::string_view path, std::size_t watched, bool names_file,
                      WatchOwner& owner);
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
  void look_up(PortRepositories& repositories, const std::vector<PortRequest>& requests,
               const std::vector<bool>& rereads);
  void reload_database();
  void target_changed(std::size_t target);
  void look_up_names_prtdir_can_change(std::size_t prtdir);
  bool prtdir_can_change(std::string_view name, std::size_t prtdir) const;

  ReportSources sources_;
  std::optional<WatchMap> watches_;
  std::vector<std::string> prtdirs_;
  std::optional<PortRepositories> by_paths_;  // the lookups after a change
  std::vector<bool> prtdir_missing_;          // for each prtdir: it names no directory
  std::optional<IoError> conf_error_;
  InstalledPackages installed_;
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
