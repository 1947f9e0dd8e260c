#include "watch/live_report.h"

#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "ports/port_dir.h"
#include "util/file_system.h"
#include "watch/path_walk.h"

namespace dovi {
namespace {

std::optional<std::uint32_t> as_index(std::optional<std::size_t> prtdir) {
  if (!prtdir) return std::nullopt;
  return static_cast<std::uint32_t>(*prtdir);
}

}  // namespace

// The watches of a target: its directory (or the one holding its file) and
// every directory on the way.
class LiveReport::TargetOwner final : public WalkOwner {
 public:
  TargetOwner(LiveReport& live, std::size_t target, const std::vector<Target>& earlier)
      : live_(live), target_(target), earlier_(earlier) {}

  WatchRole role(Place place, std::string_view entry, bool) override {
    const auto index = static_cast<std::uint32_t>(target_);
    switch (place) {
      case Place::kWay:
        return WatchRole::ancestor(index, entry);
      case Place::kHolder:
        return WatchRole::target_dir(index, entry);
      case Place::kEnd:
        break;
    }
    return WatchRole::target_dir(index);
  }
  void keep(int wd, const WatchRole& role, std::string_view, const std::string& dir) override {
    live_.targets_[target_].watches.push_back({wd, role, dir});
  }
  // Its own watch from before, or one another target holds now.
  std::optional<int> held(const std::string& dir) const override {
    const std::vector<Target>& now = live_.targets_;
    for (const std::vector<Target>* targets : {&earlier_, &now}) {
      for (const Target& target : *targets) {
        for (const TargetWatch& watch : target.watches) {
          if (watch.dir == dir) return watch.wd;
        }
      }
    }
    return std::nullopt;
  }
  std::string_view keep_text(std::string text) override {
    return live_.targets_[target_].links.emplace_back(std::move(text));
  }
  void reached(const std::string& dir) override {
    Target& target = live_.targets_[target_];
    if (dir == target.checked) return;
    target.checked = dir;
    live_.check_file_system(dir);
  }

 private:
  LiveReport& live_;
  std::size_t target_;
  const std::vector<Target>& earlier_;
};

// The watches of a name's port directory in one prtdir: the directory
// itself, and where links on the way to it or to its Pkgfile lead.
class LiveReport::PortOwner final : public WalkOwner {
 public:
  PortOwner(LiveReport& live, std::uint32_t prtdir, std::string_view name)
      : live_(live), prtdir_(prtdir), name_(name) {}

  WatchRole role(Place place, std::string_view, bool through_linked_file) override {
    if (place != Place::kWay && !through_linked_file) return WatchRole::port_dir(prtdir_, name_);
    return WatchRole::port_link(prtdir_, name_);
  }
  void keep(int wd, const WatchRole& role, std::string_view entry, const std::string&) override {
    if (role.kind() == WatchRole::Kind::kPortDir) {
      port_dir_ = wd;
    } else {
      links().watches.push_back({wd, prtdir_, entry});
    }
  }
  std::string_view keep_text(std::string text) override {
    return links().texts.emplace_back(std::move(text));
  }
  std::optional<int> held(const std::string&) const override { return std::nullopt; }
  void reached(const std::string& dir) override { live_.check_file_system(dir); }

  std::optional<int> port_dir() const { return port_dir_; }

 private:
  PortLinks& links() {
    auto at = live_.port_links_.find(name_);
    if (at == live_.port_links_.end()) at = live_.port_links_.try_emplace(std::string(name_)).first;
    return at->second;
  }

  LiveReport& live_;
  std::uint32_t prtdir_;
  std::string_view name_;
  std::optional<int> port_dir_;
};

LiveReport::LiveReport(ReportSources sources, Inotify* inotify) : sources_(std::move(sources)) {
  if (inotify) watches_.emplace(*inotify);
}

std::optional<IoError> LiveReport::take_watch_failure() {
  std::optional<IoError> failure;
  failure.swap(watch_failure_);
  return failure;
}

std::vector<LiveReport::RemoteTree> LiveReport::take_remote_trees() {
  std::vector<RemoteTree> trees;
  trees.swap(remote_trees_);
  return trees;
}

void LiveReport::load_conf() {
  PortsConf conf = read_ports_conf(sources_.conf_path);
  prtdirs_ = std::move(conf.prtdirs);
  ports_problem_ = std::move(conf.problem);
  by_paths_.emplace(prtdirs_, PortLookup::Route::kPaths);
}

void LiveReport::load_installed() {
  installed_ = load_installed_packages(installed_source_now(sources_.db_path, sources_.cache_path));
}

std::optional<int> LiveReport::watch_port_dir(std::uint32_t prtdir, std::string_view name,
                                              const std::string& port_dir) {
  // The prtdir's own directory, which port_dir ends below as "/" + name, is
  // watched as a target.
  const std::size_t watched = port_dir.size() - name.size() - 1;
  if (!watches_) return std::nullopt;
  const std::string path = port_dir + std::string(kSlashPkgfile);
  PortOwner owner(*this, prtdir, name);
  keep_failure(walk_path(*watches_, path, watched, true, owner));
  return owner.port_dir();
}

void LiveReport::keep_failure(std::optional<IoError> failure) {
  if (failure && !watch_failure_) watch_failure_ = std::move(failure);
}

void LiveReport::check_file_system(const std::string& dir) {
  const auto file_system = file_system_of(dir);
  if (!file_system) return;
  const auto name = remote_file_system_name(file_system.value().type);
  const std::uint64_t device = file_system.value().device;
  if (!name ||
      std::find(remote_devices_.begin(), remote_devices_.end(), device) != remote_devices_.end()) {
    return;
  }
  remote_devices_.push_back(device);
  remote_trees_.push_back({dir, *name});
}

void LiveReport::walk_target(std::size_t target, const std::vector<Target>& earlier) {
  Target& t = targets_[target];
  TargetOwner owner(*this, target, earlier);
  keep_failure(walk_path(*watches_, t.path, 0, t.is_file, owner));
}

void LiveReport::release_targets(const std::vector<Target>& earlier) {
  for (const Target& t : earlier) {
    for (const TargetWatch& watch : t.watches) watches_->remove(watch.wd, watch.role);
  }
}

void LiveReport::arm_target(std::size_t target) {
  if (!watches_) return;
  Target& t = targets_[target];
  // The new watches are set before the old ones go, so that a directory
  // both hold keeps its watch, and its events. The old roles view the old
  // links, kept till then.
  std::vector<Target> old(1);
  old[0].watches = std::move(t.watches);
  old[0].links = std::move(t.links);
  t.watches.clear();
  t.links.clear();
  walk_target(target, old);
  release_targets(old);
}

void LiveReport::arm_all() {
  // The port watches go (their names went with the table); the targets'
  // stand until the new ones are set, as in arm_target.
  std::vector<Target> old = std::move(targets_);
  if (watches_) watches_->remove_port_roles();
  targets_.clear();
  targets_.push_back({sources_.db_path, true, {}, {}, {}});
  targets_.push_back({sources_.conf_path, true, {}, {}, {}});
  for (const std::string& prtdir : prtdirs_) {
    targets_.push_back({prtdir_directory(prtdir), false, {}, {}, {}});
  }
  if (!watches_) return;
  for (std::size_t target = 0; target < targets_.size(); ++target) walk_target(target, old);
  release_targets(old);
}

void LiveReport::lose_watched_dir(int wd) {
  for (Target& t : targets_) {
    for (TargetWatch& watch : t.watches) {
      if (watch.wd == wd) watch.dir.clear();
    }
  }
}

std::optional<PortLinks> LiveReport::take_port_links(std::string_view name) {
  const auto at = port_links_.find(name);
  if (at == port_links_.end()) return std::nullopt;
  PortLinks links = std::move(at->second);
  port_links_.erase(at);
  return links;
}

void LiveReport::release_port_links(std::string_view name, const PortLinks& links) {
  if (!watches_) return;
  for (const PortLinkWatch& watch : links.watches) {
    watches_->remove(watch.wd, WatchRole::port_link(watch.prtdir, name));
  }
}

void LiveReport::rebuild() {
  rebuild_due_ = database_due_ = false;
  targets_due_.clear();
  lookups_due_.clear();
  pkgfiles_due_.clear();
  ports_.clear();
  port_links_.clear();
  // Each directory is watched before it is read, so that a change made
  // while reading is seen: the configuration's before the file, the
  // prtdirs before their listings, the port directories before the lookups.
  load_conf();
  arm_all();
  load_installed();
  for (const InstalledPackage& package : installed_.packages) ports_.try_emplace(package.name);
  std::vector<PortRequest> requests;
  requests.reserve(ports_.size());
  for (const auto& entry : ports_) requests.push_back({entry.first, 0});
  // The listings are taken after the prtdirs' watches are set: a port
  // directory that appears later is an event there.
  PortLookup listed(prtdirs_);
  look_up(listed, requests, {});
  prtdir_missing_.assign(prtdirs_.size(), false);
  for (std::size_t k = 0; k < prtdirs_.size(); ++k)
    prtdir_missing_[k] = listed.prtdir_names_no_directory(k);
}

void LiveReport::look_up(PortLookup& lookup, const std::vector<PortRequest>& requests,
                         const std::vector<bool>& rereads) {
  // A name's watches from before the lookup are set aside until its answer
  // comes; then those not carried over into its new list are removed. The
  // watches of the prtdirs before the first one searched are carried over.
  struct Entry {
    PortTable::value_type* port;
    std::vector<PortDirWatch> old;
  };
  std::vector<Entry> entries;
  entries.reserve(requests.size());
  for (const PortRequest& request : requests) {
    PortTable::value_type& port = *ports_.find(request.name);
    std::vector<PortDirWatch> old = std::move(port.second.port_dir_watches);
    std::vector<PortDirWatch>& kept = port.second.port_dir_watches;
    kept.clear();
    std::erase_if(old, [&](const PortDirWatch& watch) {
      if (watch.prtdir >= request.first_prtdir) return false;
      kept.push_back(watch);
      return true;
    });
    entries.push_back({&port, std::move(old)});
  }
  // The links followed on the way to a name searched from the start go
  // with its old watches; a re-read keeps them with its directory's watch,
  // and so does a search from a later prtdir, for the watches it carries.
  PortLinkTable old_links;
  for (std::size_t i = 0; i < requests.size() && !port_links_.empty(); ++i) {
    if (requests[i].first_prtdir > 0 || (i < rereads.size() && rereads[i])) continue;
    if (auto links = take_port_links(requests[i].name)) {
      old_links.emplace(std::string(requests[i].name), std::move(*links));
    }
  }
  const auto looking_at = [&](std::size_t i, std::size_t prtdir, const std::string& port_dir) {
    const std::string& name = entries[i].port->first;
    std::vector<PortDirWatch>& watched = entries[i].port->second.port_dir_watches;
    std::vector<PortDirWatch>& old = entries[i].old;
    const auto index = static_cast<std::uint32_t>(prtdir);
    if (i < rereads.size() && rereads[i]) {
      // A Pkgfile re-read where it was found: its event came through the
      // watch of its directory, which stands.
      const auto standing = std::find_if(
          old.begin(), old.end(), [index](const PortDirWatch& w) { return w.prtdir == index; });
      if (standing != old.end()) {
        watched.push_back(*standing);
        old.erase(standing);
        return;
      }
    }
    if (const auto wd = watch_port_dir(index, name, port_dir)) {
      watched.push_back({index, *wd});
    }
  };
  const auto answer = [&](std::size_t i, FoundPort found) {
    const std::string& name = entries[i].port->first;
    PortState& state = entries[i].port->second;
    if (watches_) {
      for (const PortDirWatch& w : entries[i].old) {
        watches_->remove(w.wd, WatchRole::port_dir(w.prtdir, name));
      }
    }
    entries[i].old = {};
    if (const auto links = old_links.find(name); links != old_links.end()) {
      release_port_links(name, links->second);
      old_links.erase(links);
    }
    state.prtdir = as_index(found.prtdir);
    state.version = std::move(found.version);
  };
  lookup.find_ports(requests, answer, looking_at);
}

void LiveReport::reload_database() {
  // The old list goes first, so that two lists are never held at once.
  installed_ = InstalledListLoad{};
  load_installed();
  // The names no longer installed go with their watches; then the new ones
  // are looked up.
  std::vector<std::string_view> names;
  names.reserve(installed_.packages.size());
  for (const InstalledPackage& package : installed_.packages) names.push_back(package.name);
  std::sort(names.begin(), names.end());
  for (auto at = ports_.begin(); at != ports_.end();) {
    if (std::binary_search(names.begin(), names.end(), std::string_view(at->first))) {
      ++at;
      continue;
    }
    for (const auto& [prtdir, wd] : at->second.port_dir_watches) {
      if (watches_) watches_->remove(wd, WatchRole::port_dir(prtdir, at->first));
    }
    if (const auto links = take_port_links(at->first)) release_port_links(at->first, *links);
    at = ports_.erase(at);
  }
  names = {};
  std::vector<PortRequest> requests;
  for (const InstalledPackage& package : installed_.packages) {
    const auto [at, added] = ports_.try_emplace(package.name);
    if (added) requests.push_back({at->first, 0});
  }
  look_up(*by_paths_, requests, {});
}

void LiveReport::look_up_names_prtdir_can_change(std::size_t prtdir) {
  for (const auto& [name, state] : ports_) {
    if (!state.prtdir || *state.prtdir >= prtdir) lookups_due_.insert(name);
  }
}

void LiveReport::make_due(const DueWork& due) {
  switch (due.kind) {
    case DueWork::Kind::kRebuild:
      rebuild_due_ = true;
      break;
    case DueWork::Kind::kDatabase:
      database_due_ = true;
      break;
    case DueWork::Kind::kWalkTarget:
      targets_due_.insert(due.number);
      break;
    case DueWork::Kind::kPrtdirNames:
      look_up_names_prtdir_can_change(due.number);
      break;
    case DueWork::Kind::kLookUp:
      lookups_due_.emplace(due.name);
      break;
    case DueWork::Kind::kReread:
      pkgfiles_due_.emplace(due.name);
      break;
  }
}

void LiveReport::note(const InotifyEvent& event) {
  std::vector<WatchRole> roles;  // a copy: a role may go with its watch below
  if (watches_ && !(event.mask & IN_Q_OVERFLOW)) {
    roles = watches_->roles(event.wd);
    if (roles.empty()) return;
    if (event.mask & IN_IGNORED) {
      watches_->forget(event.wd);
      for (const WatchRole& role : roles) {
        if (role.kind() != WatchRole::Kind::kPortDir) continue;
        if (const auto at = ports_.find(role.package()); at != ports_.end()) {
          std::erase(at->second.port_dir_watches, PortDirWatch{role.prtdir(), event.wd});
        }
      }
    }
    if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) lose_watched_dir(event.wd);
  }
  for (const DueWork& due : route_event(event, roles, ports_, port_links_)) make_due(due);
}

bool LiveReport::unsettled() const {
  return rebuild_due_ || database_due_ || !targets_due_.empty() || !lookups_due_.empty() ||
         !pkgfiles_due_.empty();
}

void LiveReport::settle() {
  for (const std::size_t target : targets_due_) {
    if (target >= targets_.size()) continue;
    arm_target(target);
    make_due(changed_target(target));
    if (target >= kFirstPrtdirTarget) {
      const std::size_t k = target - kFirstPrtdirTarget;
      prtdir_missing_[k] = by_paths_->prtdir_names_no_directory(k);
    }
  }
  targets_due_.clear();
  if (rebuild_due_) return rebuild();
  if (database_due_) {
    database_due_ = false;
    reload_database();
  }
  // One lookup by paths for the names whose ports may have moved and for
  // the Pkgfiles rewritten where they were found: those are searched from
  // their prtdir on, since the earlier ones are watched and unchanged.
  std::vector<PortRequest> requests;
  std::vector<bool> rereads;
  for (const std::string& name : lookups_due_) {
    const auto at = ports_.find(name);
    if (at == ports_.end()) continue;
    requests.push_back({at->first, 0});
    rereads.push_back(false);
    pkgfiles_due_.erase(name);
  }
  lookups_due_.clear();
  for (const std::string& name : pkgfiles_due_) {
    const auto at = ports_.find(name);
    if (at == ports_.end() || !at->second.prtdir) continue;
    requests.push_back({at->first, *at->second.prtdir});
    rereads.push_back(true);
  }
  pkgfiles_due_.clear();
  if (!requests.empty()) look_up(*by_paths_, requests, rereads);
}

Report LiveReport::report() const {
  Report report = build_report(
      installed_,
      [this](std::string_view name) -> std::optional<std::string> {
        const auto at = ports_.find(name);
        if (at == ports_.end()) return std::nullopt;
        return at->second.version;
      },
      ports_problem_);
  std::unordered_set<std::string_view> seen;
  for (std::size_t k = 0; k < prtdir_missing_.size(); ++k) {
    if (prtdir_missing_[k] && seen.insert(prtdirs_[k]).second)
      report.missing_prtdirs.push_back(prtdirs_[k]);
  }
  return report;
}

}  // namespace dovi
