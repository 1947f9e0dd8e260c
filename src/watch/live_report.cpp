#include "watch/live_report.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "ports/pkgfile.h"
#include "ports/port_dir.h"
#include "ports/prt_get_conf.h"
#include "util/dir_listing.h"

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

// Errors that mean there is no directory to watch at a path.
bool is_absent(const IoError& error) {
  return error.code == ENOENT || error.code == ENOTDIR || error.code == EACCES ||
         error.code == ELOOP || error.code == ENAMETOOLONG;
}

// The directory a prtdir value names: its port directories' parent.
std::string prtdir_path(std::string_view prtdir) {
  return std::string(without_trailing_slashes(port_dir(prtdir, "")));
}

bool same_port(const PortLookup& a, const PortLookup& b) {
  return a.prtdir == b.prtdir && a.version == b.version;
}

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
    : sources_(std::move(sources)), reader_(kMaxPkgfileSize) {
  if (inotify) watches_.emplace(*inotify);
}

std::optional<int> LiveReport::watch(const std::string& path, WatchRole role) {
  if (!watches_) return std::nullopt;
  auto wd = watches_->add(path, std::move(role));
  if (wd) return wd.value();
  if (!is_absent(wd.error()) && !watch_failure_) watch_failure_ = wd.error();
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
      if (!is_absent(wd.error())) {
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
  for (const std::string& prtdir : prtdirs_) targets_.push_back({prtdir_path(prtdir), {}});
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
  find_listed_ports();
}

void LiveReport::find_listed_ports() {
  // Each prtdir is listed once, in search order; an installed name that a
  // listing holds and that no earlier prtdir gave a Pkgfile is watched
  // there, then its Pkgfile is opened. A name no listing holds has no port.
  std::unordered_set<std::string> by_path;
  bool listed_all = true;
  std::string name, pkgfile;
  for (std::size_t prtdir = 0; prtdir < prtdirs_.size(); ++prtdir) {
    const std::string path = prtdir_path(prtdirs_[prtdir]);
    auto directory = OpenDirectory::open(path.c_str());
    auto listing = directory ? directory.value().list() : Result<DirListing, IoError>(directory.error());
    if (!listing) {
      // A prtdir that is there but cannot be listed still answers paths.
      listed_all &= is_absent(listing.error()) && listing.error().code != EACCES;
      continue;
    }
    for (const DirEntry entry : listing.value()) {
      if (!entry.may_be_directory() || entry.name == "." || entry.name == "..") continue;
      name.assign(entry.name);
      const auto at = ports_.find(name);
      if (at == ports_.end() || at->second.prtdir || by_path.count(name)) continue;
      const auto index = static_cast<std::uint32_t>(prtdir);
      const WatchRole role{WatchRole::Kind::kPortDir, index, at->first};
      if (const auto wd = watch(port_dir(prtdirs_[prtdir], name), role)) {
        at->second.port_dir_watches.push_back({index, *wd});
      }
      pkgfile = name + "/Pkgfile";
      auto version = read_pkgfile_version_at(reader_, directory.value().fd(), pkgfile.c_str());
      if (version) {
        at->second.prtdir = index;
        at->second.version = std::move(version.value()).value_or("");
      } else if (version.error().code != ENOENT && version.error().code != ENOTDIR) {
        by_path.insert(name);  // a Pkgfile that may exist but cannot be opened
      }
    }
  }
  for (auto& [port, state] : ports_) {
    if (by_path.count(port) || (!listed_all && !state.prtdir)) look_up(port);
  }
}

void LiveReport::look_up(std::string_view name_text) {
  const auto at = ports_.find(name_text);
  const auto entry = at != ports_.end() ? at : ports_.try_emplace(std::string(name_text)).first;
  // The table's own copy, which the roles view.
  const std::string& name = entry->first;
  PortState& state = entry->second;
  std::vector<PortDirWatch> old = std::move(state.port_dir_watches);
  state.port_dir_watches.clear();
  // The port directories up to the holder are watched, then the lookup is
  // made again when a watch is new, so that no change falls between the
  // answer and its watches. Each round that finds a new holder adds the
  // watches up to it.
  std::size_t armed = 0;
  PortLookup found = find_port_by_path(prtdirs_, name, reader_);
  for (int round = 0; round < kArmTries; ++round) {
    const std::size_t last = found.prtdir ? *found.prtdir + 1 : prtdirs_.size();
    bool added = false;
    for (std::size_t prtdir = armed; prtdir < last; ++prtdir) {
      const auto index = static_cast<std::uint32_t>(prtdir);
      const auto wd = watch(port_dir(prtdirs_[prtdir], name),
                            {WatchRole::Kind::kPortDir, index, name});
      if (!wd) continue;
      const PortDirWatch watched{index, *wd};
      state.port_dir_watches.push_back(watched);
      added |= std::find(old.begin(), old.end(), watched) == old.end();
    }
    armed = std::max(armed, last);
    if (!added) break;
    PortLookup again = find_port_by_path(prtdirs_, name, reader_);
    const bool same = same_port(again, found);
    found = std::move(again);
    if (same) break;
  }
  state.prtdir = as_index(found.prtdir);
  state.version = std::move(found.version).value_or("");
  for (const auto& [prtdir, wd] : old) {
    if (watches_) watches_->remove(wd, {WatchRole::Kind::kPortDir, prtdir, name});
  }
}

void LiveReport::reread_pkgfile(const std::string& name) {
  const auto at = ports_.find(name);
  if (at == ports_.end() || !at->second.prtdir) return;
  std::optional<std::string> version =
      extract_pkgfile_version(port_dir(prtdirs_[*at->second.prtdir], name), reader_);
  // A Pkgfile without a version may be gone: only a lookup tells.
  if (!version) return look_up(name);
  at->second.version = std::move(*version);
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
  for (const InstalledPackage& package : installed_.packages) {
    if (!ports_.count(package.name)) look_up(package.name);
  }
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
  for (const std::string& name : lookups_due_) {
    if (ports_.count(name)) look_up(name);
    pkgfiles_due_.erase(name);
  }
  lookups_due_.clear();
  for (const std::string& name : pkgfiles_due_) reread_pkgfile(name);
  pkgfiles_due_.clear();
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
