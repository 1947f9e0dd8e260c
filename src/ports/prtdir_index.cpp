#include "ports/prtdir_index.h"

#include <fcntl.h>
#include <limits.h>

#include <cerrno>
#include <cstring>

#include "ports/pkgfile.h"
#include "ports/port_dir.h"
#include "util/descriptor_limit.h"
#include "util/path_exists.h"

namespace dovi {
namespace {

constexpr std::string_view kPkgfile = "/Pkgfile";

}  // namespace

std::optional<FoundPkgfile> pkgfile_by_status(int dir_fd, const char* path) {
  if (!path_exists_at(dir_fd, path)) return std::nullopt;
  return FoundPkgfile{};
}

PkgfileProbe probe_pkgfile(BoundedReader& reader, int dir_fd, const char* path) {
  auto read = read_pkgfile_version_at(reader, dir_fd, path);
  if (read) return std::optional<FoundPkgfile>(FoundPkgfile{std::move(read).value()});
  const int code = read.error().code;
  if (code == ENOENT || code == ENOTDIR) return std::optional<FoundPkgfile>();
  if (is_out_of_descriptors(code)) return OutOfDescriptors{code};
  // It may still exist: unreadable, a socket, a device without a driver.
  return pkgfile_by_status(dir_fd, path);
}

PrtdirIndex::PrtdirIndex(std::string_view value)
    : prefix_(port_dir(value, "")),
      empty_(std::memchr(value.data(), '\0', value.size()) != nullptr) {}

std::string PrtdirIndex::pkgfile_path(std::string_view name) const {
  std::string path;
  path.reserve(prefix_.size() + name.size() + kPkgfile.size());
  path.append(prefix_).append(name).append(kPkgfile);
  return path;
}

std::optional<OutOfDescriptors> PrtdirIndex::open() {
  opened_ = true;
  if (empty_) return std::nullopt;
  auto dir = OpenDirectory::open(prefix_.c_str());
  if (!dir) {
    const int code = dir.error().code;
    if (is_out_of_descriptors(code)) return OutOfDescriptors{code};
    empty_ = code == ENOENT || code == ENOTDIR || code == ELOOP || code == ENAMETOOLONG;
    return std::nullopt;
  }
  dir_ = std::move(dir).value();
  auto listing = dir_.list();
  if (!listing) return std::nullopt;
  // Only entries that may be directories can hold <name>/Pkgfile; a plain
  // file or a FIFO of a port's name holds no port.
  ListedNames names;
  names.reserve(listing.value().size());
  for (const DirEntry entry : listing.value()) {
    if (!entry.may_be_directory() || entry.name == "." || entry.name == "..") continue;
    if (entry.name.size() > ListedNames::kMaxNameLength) return std::nullopt;
    names.add(entry.name, ListedNames::hash(entry.name));
  }
  listing_ = std::move(names);
  return std::nullopt;
}

PkgfileProbe PrtdirIndex::find_pkgfile(const PortQuery& query, BoundedReader& reader) {
  const std::string_view name = query.name;
  if (empty_) return std::optional<FoundPkgfile>();
  if (listing_ && !listing_->contains(name, query.hash)) return std::optional<FoundPkgfile>();
  // The path from the root is the measure: one too long for it holds no
  // Pkgfile, even where the open relative to the descriptor would reach it.
  if (prefix_.size() + name.size() + kPkgfile.size() >= PATH_MAX) {
    return std::optional<FoundPkgfile>();
  }
  if (dir_.is_open()) {
    scratch_.assign(name).append(kPkgfile);
    return probe_pkgfile(reader, dir_.fd(), scratch_.c_str());
  }
  scratch_.assign(prefix_).append(name).append(kPkgfile);
  return probe_pkgfile(reader, AT_FDCWD, scratch_.c_str());
}

}  // namespace dovi
