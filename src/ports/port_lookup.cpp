#include "ports/port_lookup.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <optional>
#include <unordered_set>

#include "ports/pkgfile.h"
#include "ports/pkgfile_prefetch.h"
#include "ports/port_dir.h"
#include "ports/prtdir_index.h"
#include "util/process.h"

namespace dovi {
namespace {

// Descriptors the lookup leaves to others: the three standard streams and
// the Pkgfile being read.
constexpr std::size_t kReservedDescriptors = 4;

// Where no block device lies below, the helpers start when this many of
// the last 16 probes waited: a preemption on a busy machine makes one probe
// wait, a slow volume nearly every one.
constexpr int kWaitsInRecentProbes = 4;

// The sectors read are looked at after this probe, and then after every
// kProbesBetweenLooks more: a system call each time, a few hundred in a run
// of thousands of names.
constexpr std::size_t kFirstLook = 4;
constexpr std::size_t kProbesBetweenLooks = 16;

}  // namespace

PortLookup::PortLookup(std::vector<std::string> prtdirs, Route route, DeviceWaitSigns signs)
    : prtdirs_(std::move(prtdirs)), route_(route), reader_(kMaxPkgfileSize), signs_(signs) {
  indexes_.reserve(prtdirs_.size());
  for (const std::string& value : prtdirs_) indexes_.emplace_back(value);
  if (route_ == Route::kListings) {
    const std::size_t limit = descriptor_limit();
    open_limit_ =
        std::min(kMaxOpenPrtdirs, limit > kReservedDescriptors ? limit - kReservedDescriptors : 0);
  }
}

PortLookup::~PortLookup() = default;
PortLookup::PortLookup(PortLookup&&) noexcept = default;
PortLookup& PortLookup::operator=(PortLookup&&) noexcept = default;

void PortLookup::open_index(std::size_t k, bool list_now) {
  PrtdirIndex& index = indexes_[k];
  if (held_.size() >= open_limit_) return;
  if (index.open(list_now)) {
    // Fewer descriptors are free than the limit tells: hold no more.
    open_limit_ = held_.size();
    return;
  }
  if (index.holds_descriptor()) held_.push_back(k);
}

bool PortLookup::release_one_descriptor() {
  if (held_.empty()) return false;
  indexes_[held_.back()].release_descriptor();
  held_.pop_back();
  open_limit_ = held_.size();
  return true;
}

bool PortLookup::device_read_since(std::uint64_t& sectors) const {
  const std::optional<std::uint64_t> now = thread_device_sectors();
  if (!now || *now < sectors) return false;
  const bool waited = *now - sectors >= signs_.device_sectors;
  sectors = *now;
  return waited;
}

void PortLookup::start_helpers(PkgfilePrefetch& prefetch, std::size_t from) {
  helpers_tried_ = true;
  // The prtdirs not opened yet: the helpers read their directories while
  // the lookup lists them in order; the Pkgfiles of a prtdir they read once
  // it is listed, and none is opened or closed while they run.
  std::vector<std::size_t> unlisted;
  std::size_t listed = indexes_.size();  // the first prtdir not opened
  if (route_ == Route::kListings) {
    for (std::size_t k = 0; k < indexes_.size(); ++k) {
      if (indexes_[k].opened() && !indexes_[k].listing_due()) continue;
      listed = std::min(listed, k);
      if (!indexes_[k].holds_nul()) unlisted.push_back(k);
    }
  }
  // One descriptor each, from what the prtdirs about to be held and the
  // lookup leave.
  const std::size_t limit = descriptor_limit();
  const std::size_t to_hold =
      std::min(unlisted.size(), open_limit_ - std::min(open_limit_, held_.size()));
  const std::size_t used = kReservedDescriptors + held_.size() + to_hold;
  if (limit > used) {
    prefetch.start(from, std::min(PkgfilePrefetch::kMaxHelpers, limit - used), std::move(unlisted),
                   listed);
    helpers_started_ = prefetch.helpers();
  }
  for (std::size_t k = listed; k < indexes_.size(); ++k) {
    if (!indexes_[k].opened()) open_index(k);
    indexes_[k].list();
    prefetch.listed(k + 1);
  }
  prefetch.listed(indexes_.size());
}

template <class RequestAt>
void PortLookup::find_all(std::size_t count, const RequestAt& request_at,
                          const FoundPortSink& answer, const PortDirectoryHook& looking_at) {
  PkgfilePrefetch prefetch(indexes_, request_at, count);
  probes_ = 0;
  recent_waits_ = 0;
  helpers_started_ = 0;
  // Helpers only when the device is seen being waited on: with the files
  // in memory they would only add work. A run of one name has no names
  // after it to read ahead.
  helpers_tried_ = count < 2;
  if (!helpers_tried_) sectors_at_start_ = sectors_at_look_ = thread_device_sectors().value_or(0);
  std::size_t next_look = kFirstLook;
  for (std::size_t i = 0; i < count; ++i) {
    if (prefetch.running()) prefetch.reached(i);
    answer(i, find_port(i, request_at(i), looking_at, &prefetch));
    if (helpers_tried_ || i + 2 >= count) continue;
    bool waited = std::popcount(recent_waits_) >= kWaitsInRecentProbes;
    if (!waited && probes_ >= next_look) {
      next_look = probes_ + kProbesBetweenLooks;
      waited = device_read_since(sectors_at_look_);
    }
    if (waited) start_helpers(prefetch, i + 1);
  }
  helpers_tried_ = true;
}

FoundPort PortLookup::find_port(std::size_t request, PortRequest query_in,
                                const PortDirectoryHook& looking_at, PkgfilePrefetch* prefetch) {
  if (!is_port_name(query_in.name)) return {};
  const PortQuery query(query_in.name);
  for (std::size_t k = query_in.first_prtdir; k < indexes_.size(); ++k) {
    PrtdirIndex& index = indexes_[k];
    if (route_ == Route::kListings && !index.opened()) {
      // An open of a prtdir that read from the device: its listing and
      // those of the prtdirs after it are not taken one at a time.
      const bool look = prefetch && !helpers_tried_;
      open_index(k, !look);
      std::uint64_t since_start = sectors_at_start_;
      if (look && index.opened() && device_read_since(since_start)) {
        start_helpers(*prefetch, request + 1);
      }
      index.list();
    }
    if (!index.may_open(query)) continue;
    // The hook is timed with the probe: what it does on the way to the
    // Pkgfile (a watch, a link read) waits for the same device.
    auto begin = std::chrono::steady_clock::now();
    if (looking_at) looking_at(request, k, index.port_directory(query.name));
    for (;;) {
      auto probe = index.find_pkgfile(query, reader_);
      const auto end = std::chrono::steady_clock::now();
      const bool waited = end - begin >= signs_.waited_probe;
      begin = end;
      ++probes_;
      recent_waits_ = static_cast<std::uint16_t>((static_cast<unsigned>(recent_waits_) << 1U) |
                                                 (waited ? 1U : 0U));
      if (probe) {
        if (probe.value().exists) return {k, std::move(probe.value().version)};
        break;
      }
      // The helpers' descriptors go first, then the prtdirs'.
      if (prefetch && prefetch->running()) {
        prefetch->stop();
        continue;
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

void PortLookup::find_ports(const InstalledPackageList& packages, const FoundPortSink& answer,
                            const PortDirectoryHook& looking_at) {
  find_all(
      packages.size(),
      [&packages](std::size_t i) {
        return PortRequest{packages[i].name, 0};
      },
      answer, looking_at);
}

void PortLookup::find_ports(const std::vector<PortRequest>& requests, const FoundPortSink& answer,
                            const PortDirectoryHook& looking_at) {
  find_all(
      requests.size(), [&requests](std::size_t i) { return requests[i]; }, answer, looking_at);
}

bool PortLookup::prtdir_names_no_directory(std::size_t k) const {
  return indexes_[k].names_no_directory();
}

std::vector<std::string> PortLookup::prtdirs_naming_no_directory() const {
  std::vector<std::string> values;
  std::unordered_set<std::string_view> seen;
  for (std::size_t k = 0; k < prtdirs_.size(); ++k) {
    if (indexes_[k].names_no_directory() && seen.insert(prtdirs_[k]).second)
      values.push_back(prtdirs_[k]);
  }
  return values;
}

FoundPort PortLookup::find_ports(std::string_view name) {
  return find_port(0, {name, 0}, {}, nullptr);
}

}  // namespace dovi
