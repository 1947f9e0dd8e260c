#include "ports/port_lookup.h"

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

}  // namespace

PortRepositories::PortRepositories(std::vector<std::string> prtdirs, Route route)
    : prtdirs_(std::move(prtdirs)), route_(route), reader_(kMaxPkgfileSize) {
  indexes_.reserve(prtdirs_.size());
  for (const std::string& value : prtdirs_) indexes_.emplace_back(value);
  if (route_ == Route::kListings) {
    const std::size_t limit = descriptor_limit();
    open_limit_ = std::min(kMaxOpenPrtdirs,
                           limit > kReservedDescriptors ? limit - kReservedDescriptors : 0);
  }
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

FoundPort PortRepositories::find_port(std::size_t request, PortRequest query_in,
                                      const PortDirectoryHook& looking_at) {
  if (!is_port_name(query_in.name)) return {};
  const PortQuery query(query_in.name);
  for (std::size_t k = query_in.first_prtdir; k < indexes_.size(); ++k) {
    PrtdirIndex& index = indexes_[k];
    if (route_ == Route::kListings && !index.opened()) open_index(k);
    if (!index.may_open(query)) continue;
    if (looking_at) looking_at(request, k, index.port_directory(query.name));
    for (;;) {
      auto probe = index.find_pkgfile(query, reader_);
      if (probe) {
        if (probe.value().exists) return {k, std::move(probe.value().version)};
        break;
      }
      if (release_one_descriptor()) continue;
      // Not one descriptor to be had: the status call can still tell
      // whether the Pkgfile exists.
      if (index.pkgfile_exists_by_status(query)) return {k, std::nullopt};
      break;
    }
  }
  return {};
}

void PortRepositories::find_ports_in_repositories(const InstalledPackageList& packages,
                                                  const FoundPortSink& answer,
                                                  const PortDirectoryHook& looking_at) {
  for (std::size_t i = 0; i < packages.size(); ++i) {
    answer(i, find_port(i, {packages[i].name, 0}, looking_at));
  }
}

void PortRepositories::find_ports_in_repositories(const std::vector<PortRequest>& requests,
                                                  const FoundPortSink& answer,
                                                  const PortDirectoryHook& looking_at) {
  for (std::size_t i = 0; i < requests.size(); ++i) answer(i, find_port(i, requests[i], looking_at));
}

FoundPort PortRepositories::find_ports_in_repositories(std::string_view name) {
  return find_port(0, {name, 0}, {});
}

}  // namespace dovi
