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
// System calls: those of the installed-list policy and of the port lookup,
// and inotify_add_watch and inotify_rm_watch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "installed/installed_packages.h"
#include "report/report.h"
#include "util/inotify.h"
#include "util/io_error.h"
#include "ports/port_lookup.h"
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

 private:
  struct Target {
    std::string path;
    // The watches standing for it: on the directory itself, or on its
    // nearest existing ancestor, and on each ancestor above that, so that
    // a rename or removal anywhere on its path is seen.
    std::vector<std::pair<int, WatchRole>> watches;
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
    // That Pkgfile's version-release, empty when there is none: a
    // version-release always holds its "-".
    std::string version;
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

  void load_conf();
  void load_installed();
  void arm_target(std::size_t target);
  void release_target(std::size_t target);
  void arm_all();
  // Looks `requests` up, each port directory watched before its Pkgfile is
  // opened; a request marked in `rereads` keeps the watch of the directory
  // it starts at.
  void look_up(PortRepositories& repositories, const std::vector<PortRequest>& requests,
               const std::vector<bool>& rereads);
  void reload_database();
  void target_changed(std::size_t target);
  void names_from(std::size_t prtdir);
  bool may_change(std::string_view name, std::size_t prtdir) const;
  std::optional<int> watch(const std::string& path, WatchRole role);

  ReportSources sources_;
  std::optional<WatchMap> watches_;
  std::vector<std::string> prtdirs_;
  std::optional<PortRepositories> by_paths_;  // the lookups after a change
  std::optional<IoError> conf_error_;
  InstalledPackages installed_;
  PortTable ports_;  // its keys are the names that port-directory roles view
  // The database's directory, the configuration's, each prtdir; ancestor
  // roles view components of their paths, so it is filled only by arm_all.
  std::vector<Target> targets_;
  std::optional<IoError> watch_failure_;

  // The work noted since the last settle().
  bool rebuild_due_ = false;
  bool database_due_ = false;
  std::unordered_set<std::size_t> targets_due_;
  std::unordered_set<std::string> lookups_due_;
  std::unordered_set<std::string> pkgfiles_due_;
};

}  // namespace dovi
