#include "watch/live_report.h"

#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "ports/pkgfile.h"
#include "ports/port_dir.h"
#include "ports/prt_get_conf.h"
#include "util/dir_listing.h"
#include "util/file_system.h"
#include "util/symlink.h"
#include "util/times.h"

namespace dovi {
namespace {

constexpr std::size_t kDatabaseTarget = 0;
constexpr std::size_t kConfTarget = 1;
constexpr std::size_t kFirstPrtdirTarget = 2;

// Rounds of a name's lookup and its watches while each finds a new holder;
// each further change is an event on a watch set by then.
constexpr int kArmTries = 8;

// The links a followed path may pass through, as for the kernel's own
// resolution (ELOOP after 40).
constexpr int kMaxLinks = 40;

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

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
  return error.code == ENOENT || error.code == ENOTDIR || error.code == ELOOP ||
         error.code == ENAMETOOLONG;
}

// Errors of a directory that exists but may not be watched.
bool is_forbidden(const IoError& error) { return error.code == EACCES || error.code == EPERM; }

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

// A Pkgfile written or changed in its status in place, where it was found.
constexpr std::uint32_t kPkgfileRewritten = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;

// An entry that came or went: where a file was, a link may be now.
constexpr std::uint32_t kEntryReplaced = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;

}  // namespace

// The watches of a target: its directory (or the one holding its file) and
// every directory on the way.
class LiveReport::TargetOwner final : public WatchOwner {
 public:
  TargetOwner(LiveReport& live, std::size_t target) : live_(live), target_(target) {}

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
  void keep(int wd, const WatchRole& role, std::string_view) override {
    live_.targets_[target_].watches.emplace_back(wd, role);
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
  void keep(int wd, const WatchRole& role, std::string_view entry) override {
    if (role.kind() == WatchRole::Kind::kPortDir) {
      port_dir_ = wd;
    } else {
      links().watches.push_back({wd, prtdir_, entry});
    }
  }
  std::string_view keep_text(std::string text) override {
    return links().texts.emplace_back(std::move(text));
  }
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

LiveReport::LiveReport(ReportSources sources, Inotify* inotify)
    : sources_(std::move(sources)), reader_(kMaxPkgfileSize) {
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
}

void LiveReport::load_installed() {
  // The clock is read before the database time, as for a single run.
  InstalledSource source;
  source.db_path = sources_.db_path;
  source.cache_path = sources_.cache_path;
  source.now = current_seconds();
  source.db_mod_time = modification_seconds(source.db_path);
  installed_ = load_installed_packages(source);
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
  std::size_t parent = std::string::npos;     // dir's length before its last component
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
      const Place place = entry.empty() ? Place::kEnd
                          : last && names_file ? Place::kHolder
                                               : Place::kWay;
      const WatchRole role = owner.role(place, entry, through_linked_file);
      const std::string where = dir.empty() ? "/" : dir;
      auto wd = watches_->add(where, role);
      if (wd) {
        owner.keep(wd.value(), role, entry);
        deepest = where;
      } else if (wd.error().code == ENOTDIR && parent != std::string::npos && links < kMaxLinks) {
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

std::optional<int> LiveReport::watch_port_dir(std::uint32_t prtdir, std::string_view name) {
  std::string path = port_dir(prtdirs_[prtdir], name);
  // The prtdir's own directory is watched as a target.
  const std::size_t watched = path.size() - name.size() - 1;
  path.append("/Pkgfile");
  PortOwner owner(*this, prtdir, name);
  watch_followed(path, watched, true, owner);
  return owner.port_dir();
}

void LiveReport::check_file_system(const std::string& dir) {
  const auto file_system = file_system_of(dir);
  if (!file_system) return;
  const auto name = remote_file_system_name(file_system.value().type);
  const std::uint64_t device = file_system.value().device;
  if (!name || std::find(remote_devices_.begin(), remote_devices_.end(), device) !=
                   remote_devices_.end()) {
    return;
  }
  remote_devices_.push_back(device);
  remote_trees_.push_back({dir, *name});
}

void LiveReport::arm_target(std::size_t target) {
  if (!watches_) return;
  Target& t = targets_[target];
  // The new watches are set before the old ones go, so that a directory
  // both hold keeps its watch, and its events.
  const std::vector<std::pair<int, WatchRole>> old = std::move(t.watches);
  const std::deque<std::string> old_links = std::move(t.links);  // what the old roles view
  t.watches.clear();
  t.links.clear();
  TargetOwner owner(*this, target);
  watch_followed(t.path, 0, t.is_file, owner);
  for (const auto& [wd, role] : old) watches_->remove(wd, role);
}

void LiveReport::arm_all() {
  if (watches_) watches_->clear();
  targets_.clear();
  targets_.push_back({sources_.db_path, true, {}, {}, {}});
  targets_.push_back({sources_.conf_path, true, {}, {}, {}});
  for (const std::string& prtdir : prtdirs_) targets_.push_back({prtdir_path(prtdir), false, {}, {}, {}});
  for (std::size_t target = 0; target < targets_.size(); ++target) arm_target(target);
}

LiveReport::PortLinks LiveReport::take_port_links(std::string_view name) {
  const auto at = port_links_.find(name);
  if (at == port_links_.end()) return {};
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

bool LiveReport::port_links_added(std::string_view name, const PortLinks& before) const {
  const auto at = port_links_.find(name);
  if (at == port_links_.end()) return false;
  return std::any_of(at->second.watches.begin(), at->second.watches.end(), [&before](const auto& now) {
    return std::none_of(before.watches.begin(), before.watches.end(),
                        [&now](const auto& old) { return old.wd == now.wd && old.prtdir == now.prtdir; });
  });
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
      if (const auto wd = watch_port_dir(index, at->first)) {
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
  const PortLinks old_links = take_port_links(name);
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
      const auto wd = watch_port_dir(index, name);
      if (!wd) continue;
      const PortDirWatch watched{index, *wd};
      state.port_dir_watches.push_back(watched);
      added |= std::find(old.begin(), old.end(), watched) == old.end();
    }
    armed = std::max(armed, last);
    added |= port_links_added(name, old_links);
    if (!added) break;
    PortLookup again = find_port_by_path(prtdirs_, name, reader_);
    const bool same = same_port(again, found);
    found = std::move(again);
    if (same) break;
  }
  state.prtdir = as_index(found.prtdir);
  state.version = std::move(found.version).value_or("");
  for (const auto& [prtdir, wd] : old) {
    if (watches_) watches_->remove(wd, WatchRole::port_dir(prtdir, name));
  }
  release_port_links(name, old_links);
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
      if (watches_) watches_->remove(wd, WatchRole::port_dir(prtdir, at->first));
    }
    release_port_links(at->first, take_port_links(at->first));
    at = ports_.erase(at);
  }
  names = {};
  for (const InstalledPackage& package : installed_.packages) {
    if (!ports_.count(package.name)) look_up(package.name);
  }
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
        const bool concerned = std::any_of(
            at->second.watches.begin(), at->second.watches.end(), [&](const PortLinks::Watch& watch) {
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
