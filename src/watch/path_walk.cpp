#include "watch/path_walk.h"

#include <cerrno>

#include "util/file_system.h"
#include "util/path.h"

namespace dovi {
namespace {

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

// Errors of a directory that exists but may not be watched.
bool is_forbidden(const IoError& error) {
  const std::optional<int> code = error.code();
  return code == EACCES || code == EPERM;
}

}  // namespace

std::optional<IoError> walk_path(WatchMap& watches, std::string_view path, std::size_t watched,
                                 bool names_file, WalkOwner& owner) {
  std::optional<IoError> failure;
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
      auto wd = watches.add(where, role);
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
      } else if (wd.error().is_no_such_path()) {
        break;
      } else if (!is_forbidden(wd.error())) {
        if (!failure) failure = wd.error();
        break;
      } else if (const auto held = owner.held(where); held && watches.share(*held, role)) {
        // Watched before its mode was taken away: that watch's IN_ATTRIB
        // says when it is given back, also for a mount root.
        owner.keep(*held, role, entry, where);
      } else if (!failure && (may_search_directory(where) || is_mount_root(where))) {
        // Passed through but not readable (mode 711): what changes inside
        // can still be opened by path, yet no event tells of it. A mount
        // root's mode given back is told to no watch but its own.
        failure = wd.error();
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
  return failure;
}

}  // namespace dovi
