/*
 * Finds a port's Pkgfile below one prtdir and reads its version. open() takes a descriptor and, at
 * once or through a later list(), the names that may be ports; may_open then rejects other names
 * without a system call, and find_pkgfile opens the rest relative to the descriptor or, without
 * one, by full path. Running out of descriptors is returned as its own result, so that it is not
 * mistaken for a missing port.
 */
#include "ports/prtdir_index.h"

#include <fcntl.h>
#include <limits.h>

#include <cerrno>
#include <cstring>

#include "ports/pkgfile.h"
#include "ports/port_dir.h"
#include "util/path.h"
#include "util/process.h"

namespace dovi {
namespace {}  // namespace

bool pkgfile_exists_by_status(int dir_fd, const char* path) { return path_exists_at(dir_fd, path); }

PkgfileProbe probe_pkgfile(BoundedReader& reader, int dir_fd, const char* path) {
  auto opened = open_input_at(dir_fd, path);
  if (opened) return PkgfileFinding{true, extract_pkgfile_version(reader, opened.value().get())};
  const std::optional<int> code = opened.error().code();
  if (code == ENOENT || code == ENOTDIR) return PkgfileFinding{};
  if (code && is_out_of_descriptors(*code)) return OutOfDescriptors{*code};
  // It may still exist: unreadable, a socket, a device without a driver.
  return PkgfileFinding{pkgfile_exists_by_status(dir_fd, path), std::nullopt};
}

PrtdirIndex::PrtdirIndex(std::string_view value)
    : prefix_(port_dir(value, "")),
      empty_(std::memchr(value.data(), '\0', value.size()) != nullptr) {}

std::string PrtdirIndex::port_directory(std::string_view name) const {
  std::string dir;
  dir.reserve(prefix_.size() + name.size());
  return dir.append(prefix_).append(name);
}

bool PrtdirIndex::pkgfile_exists_by_status(const PortQuery& query) const {
  if (!may_open(query)) return false;
  std::string path = port_directory(query.name);
  path.append(kSlashPkgfile);
  // Qualified because the member of the same name hides the free function.
  return dovi::pkgfile_exists_by_status(AT_FDCWD, path.c_str());
}

bool PrtdirIndex::may_open(const PortQuery& query) const {
  // PATH_MAX counts the terminating NUL, hence the strict comparison: at 4096, a path of 4095
  // bytes passes.
  return may_hold(query) && prefix_.size() + query.name.size() + kSlashPkgfile.size() < PATH_MAX;
}

std::optional<OutOfDescriptors> PrtdirIndex::open(bool list_now) {
  opened_ = true;
  if (empty_) return std::nullopt;
  auto dir = OpenDirectory::open(prefix_.c_str());
  if (!dir) {
    const std::optional<int> code = dir.error().code();
    if (code && is_out_of_descriptors(*code)) return OutOfDescriptors{*code};
    // After any other failure empty_ and listed_ stay false, so may_hold accepts every name and
    // find_pkgfile tries full paths.
    empty_ = dir.error().is_no_such_path();
    return std::nullopt;
  }
  dir_ = std::move(dir).value();
  opened_directory_ = true;
  listing_due_ = true;
  if (list_now) list();
  return std::nullopt;
}

void PrtdirIndex::list() {
  if (!listing_due_) return;
  // Cleared before the attempt, so a failed listing is not retried; names are then opened
  // unfiltered.
  listing_due_ = false;
  if (!dir_.is_open()) return;
  auto listing = dir_.list();
  if (!listing) return;
  // Only entries that may be directories can hold <name>/Pkgfile; a plain
  // file or a FIFO of a port's name holds no port.
  ListedNames names;
  names.reserve(listing.value().size());
  for (const DirEntry entry : listing.value()) {
    if (!entry.may_be_directory() || entry.name == "." || entry.name == "..") continue;
    // Gives up the whole listing: leaving out just this name would make may_hold deny an entry
    // that exists.
    if (entry.name.size() > ListedNames::kMaxNameLength) return;
    names.add(entry.name, ListedNames::hash(entry.name));
  }
  listing_ = std::move(names);
  listed_ = true;
}

bool PrtdirIndex::names_no_directory() const {
  if (empty_) return true;
  return !opened_directory_ && no_directory_at(prefix_.c_str());
}

PkgfileProbe PrtdirIndex::find_pkgfile(const PortQuery& query, BoundedReader& reader) {
  if (!may_open(query)) return PkgfileFinding{};
  if (dir_.is_open()) {
    scratch_.assign(query.name).append(kSlashPkgfile);
    return probe_pkgfile(reader, dir_.fd(), scratch_.c_str());
  }
  scratch_.assign(prefix_).append(query.name).append(kSlashPkgfile);
  return probe_pkgfile(reader, AT_FDCWD, scratch_.c_str());
}

}  // namespace dovi
