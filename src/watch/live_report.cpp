#include "watch/live_report.h"

#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "ports/port_dir.h"
#include "ports/prt_get_conf.h"
#include "util/file_system.h"
#include "util/search_permission.h"
#include "util/symlink.h"

namespace dovi {
namespace {

constexpr std::size_t kDatabaseTarget = 0;
constexpr std::size_t kConfTarget = 1;
constexpr std::size_t kFirstPrtdirTarget = 2;

// The links a followed path may pass through, as for the kernel's own
// resolution (ELOOP after 40).
constexpr int kMaxLinks = 40;

// The next component of `rest` ("" and "." skipped), taken off its front;
// empty when none is left.
std::string_view take_component(std::string_view& rest) {
  for (;;) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) return {};
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash);
    if (component != ".") return component;
  }
}

bool has_component(std::string_view rest) { return !take_component(rest).empty(); }

// Errors that mean there is no directory to watch at a path.
bool is_absent(const IoError& error) {
  const std::optional<int> code = error.code();
  return code == ENOENT || code == ENOTDIR || code == ELOOP || code == ENAMETOOLONG;
}

// Errors of a directory that exists but may not be watched.
bool is_forbidden(const IoError& error) {
  const std::optional<int> code = error.code();
  return code == EACCES || code == EPERM;
}

// In a name's list of port-directory watches during a lookup: a watch kept
// for the new list, so not removed with the old ones.
constexpr int kCarried = -1;

std::optional<std::uint32_t> as_index(std::optional<std::size_t> prtdir) {
  if (!prtdir) return std::nullopt;
  return static_cast<std::uint32_t>(*prtdir);
}

bool is_self_event(const InotifyEvent& event) {
  return event.name.empty() && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB));
}

// A Pkgfile written or changed in its status in place, where it was found.
constexpr std::uint32_t kPkgfileRewritten = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;

// An entry that came or went: where a file was, a link may be now.
constexpr std::uint32_t kEntryReplaced = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;

}  // namespace

// The watches of a target: its directory (or the one holding its file) and
// every directory on the way.
class LiveReport::TargetOwner final : public WatchOwner {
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
class LiveReport::PortOwner final : public WatchOwner {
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
  auto prtdirs = read_prtdirs(sources_.conf_path);
  if (prtdirs) {
    prtdirs_ = std::move(prtdirs.value());
    conf_error_.reset();
  } else {
    prtdirs_.clear();
    conf_error_ = std::move(prtdirs.error());
  }
  by_paths_.emplace(prtdirs_, PortRepositories::Route::kPaths);
}

void LiveReport::load_installed() {
  installed_ = load_installed_packages(installed_source_now(sources_.db_path, sources_.cache_path));
}

// `path`'s directories are walked from its first `watched` bytes (a
// directory watched already; none: from the root). Each is watched before
// the next component is looked at, with the role its owner gives for where
// it lies; a watch that fails with ENOTDIR on a symbolic link goes on from
// the link's directory along the link's target, and so does a final file
// (when `names_file`) that is a link. A directory that may not be watched is
// passed through: the one above it stays watched for its name.
void LiveReport::watch_followed(std::string_view path, std::size_t watched, bool names_file,
                                WatchOwner& owner) {
  if (!watches_) return;
  std::string dir(path.substr(0, watched));  // "" for the root
  std::size_t parent = std::string::npos;    // dir's length before its last component
  std::string_view rest = path.substr(watched);
  bool covered = watched > 0;  // dir is watched by someone else
  bool through_linked_file = false;
  int links = 0;
  std::string deepest;
  for (;;) {
    const std::string_view before = rest;
    const std::string_view entry = take_component(rest);
    const bool last = entry.empty() || !has_component(rest);
    if (entry.empty() && names_file) break;  // a file's path that ends in a directory
    if (!covered) {
      const Place place = entry.empty()        ? Place::kEnd
                          : last && names_file ? Place::kHolder
                                               : Place::kWay;
      const WatchRole role = owner.role(place, entry, through_linked_file);
      const std::string where = dir.empty() ? "/" : dir;
      auto wd = watches_->add(where, role);
      if (wd) {
        owner.keep(wd.value(), role, entry, where);
        deepest = where;
      } else if (wd.error().code() == ENOTDIR && parent != std::string::npos && links < kMaxLinks) {
        // A link (or a file, which has no target): on from its directory.
        auto target = read_symlink(dir);
        if (!target || target.value().empty()) break;
        ++links;
        const bool absolute = target.value().front() == '/';
        rest = owner.keep_text(std::move(target.value()).append("/").append(before));
        dir.resize(absolute ? 0 : parent);
        parent = std::string::npos;
        continue;
      } else if (is_absent(wd.error())) {
        break;
      } else if (!is_forbidden(wd.error())) {
        if (!watch_failure_) watch_failure_ = wd.error();
        break;
      } else if (const auto held = owner.held(where); held && watches_->share(*held, role)) {
        // Watched before its mode was taken away: that watch's IN_ATTRIB
        // says when it is given back, also for a mount root.
        owner.keep(*held, role, entry, where);
      } else if (!watch_failure_ && (may_search_directory(where) || is_mount_root(where))) {
        // Passed through but not readable (mode 711): what changes inside
        // can still be opened by path, yet no event tells of it. A mount
        // root's mode given back is told to no watch but its own.
        watch_failure_ = wd.error();
      }
    }
    if (entry.empty()) break;
    if (last && names_file) {
      // The file itself: a link leads on to where its target lies.
      auto target = read_symlink(dir + "/" + std::string(entry));
      if (!target || target.value().empty() || links >= kMaxLinks) break;
      ++links;
      through_linked_file = true;
      if (target.value().front() == '/') dir.clear();
      parent = std::string::npos;
      rest = owner.keep_text(std::move(target.value()));
      covered = false;
      continue;
    }
    parent = dir.size();
    dir.append("/").append(entry);
    covered = false;
  }
  if (!deepest.empty() && (watched == 0 || links > 0)) owner.reached(deepest);
}

std::optional<int> LiveReport::watch_port_dir(std::uint32_t prtdir, std::string_view name,
                                              const std::string& port_dir) {
  // The prtdir's own directory, which port_dir ends below as "/" + name, is
  // watched as a target.
  const std::size_t watched = port_dir.size() - name.size() - 1;
  const std::string path = port_dir + "/Pkgfile";
  PortOwner owner(*this, prtdir, name);
  watch_followed(path, watched, true, owner);
  return owner.port_dir();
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
  watch_followed(t.path, 0, t.is_file, owner);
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

std::optional<LiveReport::PortLinks> LiveReport::take_port_links(std::string_view name) {
  const auto at = port_links_.find(name);
  if (at == port_links_.end()) return std::nullopt;
  PortLinks links = std::move(at->second);
  port_links_.erase(at);
  return links;
}

void LiveReport::release_port_links(std::string_view name, const PortLinks& links) {
  if (!watches_) return;
  for (const PortLinks::Watch& watch : links.watches) {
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
  PortRepositories listed(prtdirs_);
  look_up(listed, requests, {});
  prtdir_missing_.assign(prtdirs_.size(), false);
  for (std::size_t k = 0; k < prtdirs_.size(); ++k)
    prtdir_missing_[k] = listed.prtdir_names_no_directory(k);
}

void LiveReport::look_up(PortRepositories& repositories, const std::vector<PortRequest>& requests,
                         const std::vector<bool>& rereads) {
  // A name's watches from before the lookup stay in front of the new ones
  // until its answer comes; then those not carried over are removed. The
  // watches of the prtdirs before the first one searched are carried over.
  struct Entry {
    PortTable::value_type* port;
    std::size_t old;
  };
  std::vector<Entry> entries;
  entries.reserve(requests.size());
  for (const PortRequest& request : requests) {
    PortTable::value_type& port = *ports_.find(request.name);
    std::vector<PortDirWatch>& watched = port.second.port_dir_watches;
    const std::size_t old = watched.size();
    for (std::size_t w = 0; w < old; ++w) {
      if (watched[w].prtdir >= request.first_prtdir) continue;
      watched.push_back(watched[w]);
      watched[w].wd = kCarried;
    }
    entries.push_back({&port, old});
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
    const auto index = static_cast<std::uint32_t>(prtdir);
    if (i < rereads.size() && rereads[i]) {
      // A Pkgfile re-read where it was found: its event came through the
      // watch of its directory, which stands.
      for (std::size_t w = 0; w < entries[i].old; ++w) {
        if (watched[w].prtdir != index || watched[w].wd == kCarried) continue;
        watched.push_back(watched[w]);
        watched[w].wd = kCarried;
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
    const auto old_end =
        state.port_dir_watches.begin() + static_cast<std::ptrdiff_t>(entries[i].old);
    for (auto w = state.port_dir_watches.begin(); w != old_end; ++w) {
      if (w->wd != kCarried && watches_) {
        watches_->remove(w->wd, WatchRole::port_dir(w->prtdir, name));
      }
    }
    state.port_dir_watches.erase(state.port_dir_watches.begin(), old_end);
    if (const auto links = old_links.find(name); links != old_links.end()) {
      release_port_links(name, links->second);
      old_links.erase(links);
    }
    state.prtdir = as_index(found.prtdir);
    state.version = std::move(found.version);
  };
  repositories.find_ports_in_repositories(requests, answer, looking_at);
}

void LiveReport::reload_database() {
  // The old list goes first, so that two lists are never held at once.
  installed_ = InstalledPackages{};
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

// Whether an entry `name` in prtdir `prtdir` can change installed `name`'s
// port answer: it has no port, or one in that prtdir or a later one.
bool LiveReport::prtdir_can_change(std::string_view name, std::size_t prtdir) const {
  const auto at = ports_.find(name);
  if (at == ports_.end()) return false;
  const auto& holder = at->second.prtdir;
  return !holder || *holder >= prtdir;
}

void LiveReport::look_up_names_prtdir_can_change(std::size_t prtdir) {
  for (const auto& [name, state] : ports_) {
    if (!state.prtdir || *state.prtdir >= prtdir) lookups_due_.insert(name);
  }
}

void LiveReport::target_changed(std::size_t target) {
  if (target == kDatabaseTarget) {
    database_due_ = true;
  } else if (target == kConfTarget) {
    rebuild_due_ = true;
  } else {
    look_up_names_prtdir_can_change(target - kFirstPrtdirTarget);
  }
}

void LiveReport::note(const InotifyEvent& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    rebuild_due_ = true;
    return;
  }
  if (!watches_) return;
  // A copy: a role may go with its watch below.
  const std::vector<WatchRole> roles = watches_->roles(event.wd);
  if (roles.empty()) return;
  if (event.mask & IN_IGNORED) watches_->forget(event.wd);
  const bool gone = event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF);
  if (gone) lose_watched_dir(event.wd);
  for (const WatchRole& role : roles) {
    switch (role.kind()) {
      case WatchRole::Kind::kTarget:
        if (gone || is_self_event(event)) {
          targets_due_.insert(role.target());
        } else if (!role.entry().empty()) {
          // The directory holding the database or the configuration: the
          // file replaced may be a link now, or no longer one.
          if (event.name != role.entry()) break;
          if (event.mask & kEntryReplaced) {
            targets_due_.insert(role.target());
          } else {
            target_changed(role.target());
          }
        } else if (role.target() >= kFirstPrtdirTarget && !event.name.empty()) {
          if (prtdir_can_change(event.name, role.target() - kFirstPrtdirTarget)) {
            lookups_due_.insert(std::string(event.name));
          }
        }
        break;
      case WatchRole::Kind::kAncestor:
        if (gone || is_self_event(event) || event.name == role.entry()) {
          targets_due_.insert(role.target());
        }
        break;
      case WatchRole::Kind::kPortDir: {
        const auto at = ports_.find(role.package());
        if (at == ports_.end()) break;
        PortState& state = at->second;
        if (gone || is_self_event(event)) {
          if (event.mask & IN_IGNORED) {
            std::erase(state.port_dir_watches, PortDirWatch{role.prtdir(), event.wd});
          }
          lookups_due_.insert(at->first);
        } else if (event.name == "Pkgfile") {
          // A Pkgfile that came anew may be a link: only a lookup follows it.
          if (state.prtdir == role.prtdir() && (event.mask & kPkgfileRewritten)) {
            pkgfiles_due_.insert(at->first);
          } else {
            lookups_due_.insert(at->first);
          }
        }
        break;
      }
      case WatchRole::Kind::kPortLink: {
        const auto at = port_links_.find(role.package());
        if (at == port_links_.end()) break;
        const bool concerned =
            std::any_of(at->second.watches.begin(), at->second.watches.end(),
                        [&](const PortLinks::Watch& watch) {
                          return watch.wd == event.wd && watch.prtdir == role.prtdir() &&
                                 (gone || is_self_event(event) || event.name == watch.entry);
                        });
        if (concerned) lookups_due_.insert(std::string(role.package()));
        break;
      }
    }
  }
}

bool LiveReport::unsettled() const {
  return rebuild_due_ || database_due_ || !targets_due_.empty() || !lookups_due_.empty() ||
         !pkgfiles_due_.empty();
}

void LiveReport::settle() {
  for (const std::size_t target : targets_due_) {
    if (target >= targets_.size()) continue;
    arm_target(target);
    target_changed(target);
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

Report LiveReport::report(std::optional<std::string> ports_error) const {
  Report report = build_report(
      installed_,
      [this](std::string_view name) -> std::optional<std::string> {
        const auto at = ports_.find(name);
        if (at == ports_.end()) return std::nullopt;
        return at->second.version;
      },
      std::move(ports_error));
  std::unordered_set<std::string_view> seen;
  for (std::size_t k = 0; k < prtdir_missing_.size(); ++k) {
    if (prtdir_missing_[k] && seen.insert(prtdirs_[k]).second)
      report.missing_prtdirs.push_back(prtdirs_[k]);
  }
  return report;
}

}  // namespace dovi
