#include "watch/live_report.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "ports/port_dir.h"
#include "ports/prt_get_conf.h"

namespace dovi {
namespace {

constexpr std::size_t kDatabaseTarget = 0;
constexpr std::size_t kConfTarget = 1;
constexpr std::size_t kFirstPrtdirTarget = 2;

// Tries of setting a target's watch while the directories on its path keep
// appearing under it; each further change is an event on the watch set last.
constexpr int kArmTries = 8;

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The directory holding `path`: "/" for a path right below the root. Both
// this and base_of view the text of `path`.
std::string_view parent_of(std::string_view path) {
  path = without_trailing_slashes(path);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string_view base_of(std::string_view path) {
  path = without_trailing_slashes(path);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The failures of adding a watch that mean there is no directory to watch
// at a path, or none this process may watch.
bool means_no_directory(const IoError& error) {
  return error.code == ENOENT || error.code == ENOTDIR || error.code == EACCES ||
         error.code == ELOOP || error.code == ENAMETOOLONG;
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

// A Pkgfile written, replaced or changed in its status, where it was found.
constexpr std::uint32_t kPkgfileRewritten = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO |
                                            IN_CREATE;

}  // namespace

LiveReport::LiveReport(ReportSources sources, Inotify* inotify)
    : sources_(std::move(sources)) {
  if (inotify) watches_.emplace(*inotify);
}

std::optional<int> LiveReport::watch(const std::string& path, WatchRole role) {
  if (!watches_) return std::nullopt;
  auto wd = watches_->add(path, std::move(role));
  if (wd) return wd.value();
  if (!means_no_directory(wd.error()) && !watch_failure_) watch_failure_ = wd.error();
  return std::nullopt;
}

std::optional<IoError> LiveReport::take_watch_failure() {
  std::optional<IoError> failure;
  failure.swap(watch_failure_);
  return failure;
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

void LiveReport::release_target(std::size_t target) {
  Target& t = targets_[target];
  if (watches_) {
    for (const auto& [wd, role] : t.watches) watches_->remove(wd, role);
  }
  t.watches.clear();
}

void LiveReport::arm_target(std::size_t target) {
  release_target(target);
  if (!watches_) return;
  Target& t = targets_[target];
  const auto index = static_cast<std::uint32_t>(target);
  for (int tries = 0; tries < kArmTries; ++tries) {
    // The target itself, else its nearest existing ancestor, watched for
    // the entry that leads towards the target.
    std::string_view path = t.path;
    WatchRole role{WatchRole::Kind::kTarget, index, {}};
    for (;;) {
      auto wd = watches_->add(std::string(path), role);
      if (wd) {
        t.watches.emplace_back(wd.value(), role);
        break;
      }
      if (!means_no_directory(wd.error())) {
        if (!watch_failure_) watch_failure_ = wd.error();
        return;
      }
      if (path == "/") return;
      role = {WatchRole::Kind::kAncestor, index, base_of(path)};
      path = parent_of(path);
    }
    const bool found_target = role.kind == WatchRole::Kind::kTarget;
    std::string next(path == "/" ? "" : path);
    next.append("/").append(role.name);
    // The ancestors above, each for the entry towards the target.
    while (path != "/") {
      const WatchRole above{WatchRole::Kind::kAncestor, index, base_of(path)};
      path = parent_of(path);
      if (const auto wd = watch(std::string(path), above)) t.watches.emplace_back(*wd, above);
    }
    if (found_target) return;
    // The entry may have appeared before the watch was set.
    struct stat status;
    if (::stat(next.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
    release_target(target);
  }
}

void LiveReport::arm_all() {
  if (watches_) watches_->clear();
  targets_.clear();
  targets_.push_back({std::string(parent_of(sources_.db_path)), {}});
  targets_.push_back({std::string(parent_of(sources_.conf_path)), {}});
  for (const std::string& prtdir : prtdirs_) targets_.push_back({prtdir_directory(prtdir), {}});
  for (std::size_t target = 0; target < targets_.size(); ++target) arm_target(target);
}

void LiveReport::rebuild() {
  rebuild_due_ = database_due_ = false;
  targets_due_.clear();
  lookups_due_.clear();
  pkgfiles_due_.clear();
  ports_.clear();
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
    if (const auto wd = watch(port_dir, {WatchRole::Kind::kPortDir, index, name})) {
      watched.push_back({index, *wd});
    }
  };
  const auto answer = [&](std::size_t i, FoundPort found) {
    const std::string& name = entries[i].port->first;
    PortState& state = entries[i].port->second;
    const auto old_end = state.port_dir_watches.begin() + static_cast<std::ptrdiff_t>(entries[i].old);
    for (auto w = state.port_dir_watches.begin(); w != old_end; ++w) {
      if (w->wd != kCarried && watches_) {
        watches_->remove(w->wd, {WatchRole::Kind::kPortDir, w->prtdir, name});
      }
    }
    state.port_dir_watches.erase(state.port_dir_watches.begin(), old_end);
    state.prtdir = as_index(found.prtdir);
    state.version = std::move(found.version).value_or("");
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
      if (watches_) watches_->remove(wd, {WatchRole::Kind::kPortDir, prtdir, at->first});
    }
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

bool LiveReport::may_change(std::string_view name, std::size_t prtdir) const {
  const auto at = ports_.find(name);
  if (at == ports_.end()) return false;
  const auto& holder = at->second.prtdir;
  return !holder || *holder >= prtdir;
}

void LiveReport::names_from(std::size_t prtdir) {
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
    names_from(target - kFirstPrtdirTarget);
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
  for (const WatchRole& role : roles) {
    switch (role.kind) {
      case WatchRole::Kind::kTarget:
        if (gone || is_self_event(event)) {
          targets_due_.insert(role.index);
        } else if (role.index == kDatabaseTarget) {
          if (event.name == base_of(sources_.db_path)) database_due_ = true;
        } else if (role.index == kConfTarget) {
          if (event.name == base_of(sources_.conf_path)) rebuild_due_ = true;
        } else if (!event.name.empty()) {
          if (may_change(event.name, role.index - kFirstPrtdirTarget)) {
            lookups_due_.insert(std::string(event.name));
          }
        }
        break;
      case WatchRole::Kind::kAncestor:
        if (gone || is_self_event(event) || event.name == role.name) targets_due_.insert(role.index);
        break;
      case WatchRole::Kind::kPortDir: {
        const auto at = ports_.find(role.name);
        if (at == ports_.end()) break;
        PortState& state = at->second;
        if (gone || is_self_event(event)) {
          if (event.mask & IN_IGNORED) {
            std::erase(state.port_dir_watches, PortDirWatch{role.index, event.wd});
          }
          lookups_due_.insert(at->first);
        } else if (event.name == "Pkgfile") {
          if (state.prtdir == role.index && (event.mask & kPkgfileRewritten)) {
            pkgfiles_due_.insert(at->first);
          } else {
            lookups_due_.insert(at->first);
          }
        }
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
  return build_report(
      installed_,
      [this](std::string_view name) -> std::optional<std::string> {
        const auto at = ports_.find(name);
        if (at == ports_.end() || at->second.version.empty()) return std::nullopt;
        return at->second.version;
      },
      std::move(ports_error));
}

}  // namespace dovi
