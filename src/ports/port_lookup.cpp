#include "ports/port_lookup.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "ports/pkgfile.h"
#include "ports/prtdir_index.h"
#include "util/descriptor_limit.h"

namespace dovi {
namespace {

// A single path component that names no directory of its own. Any other
// name is never looked up, so that a package list cannot make the lookup
// reach files outside the prtdirs' ports.
bool is_port_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         std::memchr(name.data(), '/', name.size()) == nullptr &&
         std::memchr(name.data(), '\0', name.size()) == nullptr;
}

// Descriptors the lookup leaves to others: the three standard streams and
// the Pkgfile being read.
constexpr std::size_t kReservedDescriptors = 4;

PortLookup found_at(std::size_t k, FoundPkgfile found) { return {k, std::move(found.version)}; }

}  // namespace

PortLookup find_port_by_path(const std::vector<std::string>& prtdirs, std::string_view name,
                             BoundedReader& reader) {
  if (!is_port_name(name)) return {};
  const PortQuery query(name);
  for (std::size_t k = 0; k < prtdirs.size(); ++k) {
    PrtdirIndex prtdir(prtdirs[k]);  // never opened: it answers by paths
    auto probe = prtdir.find_pkgfile(query, reader);
    if (probe && probe.value()) return found_at(k, std::move(*probe.value()));
    if (!probe) {
      if (auto found = pkgfile_by_status(AT_FDCWD, prtdir.pkgfile_path(name).c_str())) {
        return found_at(k, std::move(*found));
      }
    }
  }
  return {};
}

PortRepositories::PortRepositories(std::vector<std::string> prtdirs)
    : prtdirs_(std::move(prtdirs)), reader_(kMaxPkgfileSize) {
  indexes_.reserve(prtdirs_.size());
  for (const std::string& value : prtdirs_) indexes_.emplace_back(value);
  const std::size_t limit = descriptor_limit();
  open_limit_ = std::min(kMaxOpenPrtdirs,
                         limit > kReservedDescriptors ? limit - kReservedDescriptors : 0);
}

PortRepositories::~PortRepositories() = default;
PortRepositories::PortRepositories(PortRepositories&&) noexcept = default;
PortRepositories& PortRepositories::operator=(PortRepositories&&) noexcept = default;

void PortRepositories::open_index(std::size_t k) {
  PrtdirIndex& index = indexes_[k];
  if (held_.size() >= open_limit_) return;
  if (index.open()) {
    // Fewer descriptors are free than the limit tells: hold no more.
    open_limit_ = held_.size();
    return;
  }
  if (index.holds_descriptor()) held_.push_back(k);
}

bool PortRepositories::release_one_descriptor() {
  if (held_.empty()) return false;
  indexes_[held_.back()].release_descriptor();
  held_.pop_back();
  open_limit_ = held_.size();
  return true;
}

PortLookup PortRepositories::find_ports_in_repositories(std::string_view name) {
  if (!is_port_name(name)) return {};
  const PortQuery query(name);
  for (std::size_t k = 0; k < indexes_.size(); ++k) {
    PrtdirIndex& index = indexes_[k];
    if (!index.opened()) open_index(k);
    for (;;) {
      auto probe = index.find_pkgfile(query, reader_);
      if (probe) {
        if (probe.value()) return found_at(k, std::move(*probe.value()));
        break;
      }
      if (release_one_descriptor()) continue;
      // Not one descriptor to be had: the status call can still tell
      // whether the Pkgfile exists.
      if (auto found = pkgfile_by_status(AT_FDCWD, index.pkgfile_path(name).c_str())) {
        return found_at(k, std::move(*found));
      }
      break;
    }
  }
  return {};
}

std::optional<std::string> PortRepositories::available_version(std::string_view name) {
  return find_ports_in_repositories(name).version;
}

}  // namespace dovi
