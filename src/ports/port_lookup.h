// Finding a package's port: the first prtdir, in configuration order, whose
// <prtdir>/<name>/Pkgfile exists, and the version-release it declares. A
// one-shot report and the watch's start go by the prtdirs' listings; the
// watch's later lookups, whose listings would be stale, go by paths. Both
// routes give the same answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package_db/package_list.h"
#include "util/file.h"

namespace dovi {

class PkgfilePrefetch;
class PrtdirIndex;

/// The port found for a name.
struct FoundPort {
  /// The index, in the prtdir list, of the first prtdir whose
  /// <prtdir>/<name>/Pkgfile exists (a status call following symbolic
  /// links; any kind of object counts); nothing when none does, when that
  /// path is PATH_MAX bytes or longer, or when the name is no port name:
  /// empty, ".", "..", or holding "/" or NUL.
  std::optional<std::size_t> prtdir;
  /// That Pkgfile's version-release; nothing when it cannot be read, is
  /// not a regular file, or lacks version or release.
  std::optional<std::string> version;
};

/// A name to look up, searched from prtdir `first_prtdir` on: the caller
/// knows the answers of the prtdirs before it to be unchanged.
struct PortRequest {
  std::string_view name;
  std::size_t first_prtdir = 0;
};

/// Told each port directory (port_dir(prtdir, name)) before its Pkgfile is
/// opened, in search order: an answer depends on these and on the prtdirs'
/// own directories.
using PortDirectoryHook =
    std::function<void(std::size_t request, std::size_t prtdir, const std::string& port_dir)>;

/// Takes each request's answer, once per request, in request order.
using FoundPortSink = std::function<void(std::size_t request, FoundPort found)>;

/// What tells a run of many names that the device is being waited on.
struct DeviceWaitSigns {
  /// 512-byte sectors read from a block device by the lookup's thread
  /// (thread_device_sectors), looked at after each prtdir's open, the 4th
  /// probe and every 16th after. A cold disk gives hundreds within a few
  /// probes, a run with the files in memory none, whatever the device's speed.
  std::uint64_t device_sectors = 32;
  /// A probe that took this long waited; 4 of the last 16 tell it where no
  /// block device lies below (NFS, FUSE). In memory a probe takes a few
  /// microseconds; a preemption makes one wait, a slow network volume most.
  std::chrono::nanoseconds waited_probe = std::chrono::microseconds(250);
};

/// The prtdirs of one run of lookups.
///
/// By listings (kListings): each prtdir is opened and listed on first use and
/// kept open, below the soft RLIMIT_NOFILE and kMaxOpenPrtdirs; the prtdirs
/// after them answer by paths. When an open finds no descriptor free, the held
/// prtdirs are closed one by one (listings kept) and the open retried, so the
/// answers are the same under any limit that leaves one descriptor; with none,
/// a Pkgfile that exists is found without its version.
///
/// When a run of many names sees the device waited on (DeviceWaitSigns), up to
/// 31 helper threads read ahead (PkgfilePrefetch) within the same descriptor
/// budget; they stop when a descriptor is wanted, and always before the run
/// returns. With the files in memory no helper starts.
///
/// By paths (kPaths): no prtdir is opened; each name costs an open of
/// <prtdir>/<name>/Pkgfile per prtdir reached.
class PortLookup {
 public:
  static constexpr std::size_t kMaxOpenPrtdirs = 256;

  enum class Route : std::uint8_t { kListings, kPaths };

  /// The prtdir values in search order, as read_prtdirs gives them.
  explicit PortLookup(std::vector<std::string> prtdirs, Route route = Route::kListings,
                      DeviceWaitSigns signs = {});
  ~PortLookup();
  PortLookup(PortLookup&&) noexcept;
  PortLookup& operator=(PortLookup&&) noexcept;

  const std::vector<std::string>& prtdirs() const { return prtdirs_; }

  /// The port of each package's name, in list order, given to `answer`.
  void find_ports(const InstalledPackageList& packages, const FoundPortSink& answer,
                  const PortDirectoryHook& looking_at = {});

  /// The same for `requests`, each searched from its first prtdir.
  void find_ports(const std::vector<PortRequest>& requests, const FoundPortSink& answer,
                  const PortDirectoryHook& looking_at = {});

  /// The port of one name.
  FoundPort find_ports(std::string_view name);

  /// Whether prtdir `k`'s value names no directory, so no port is found
  /// there: known from the open if this object opened it, else a status call.
  bool prtdir_names_no_directory(std::size_t k) const;

  /// The values of the prtdirs that name no directory, each once, in order.
  std::vector<std::string> prtdirs_naming_no_directory() const;

  /// How many helper threads the last run of many names started.
  std::size_t helpers_started() const { return helpers_started_; }

 private:
  template <class RequestAt>
  void find_all(std::size_t count, const RequestAt& request_at, const FoundPortSink& answer,
                const PortDirectoryHook& looking_at);
  FoundPort find_port(std::size_t request, PortRequest query, const PortDirectoryHook& looking_at,
                      PkgfilePrefetch* prefetch);
  void start_helpers(PkgfilePrefetch& prefetch, std::size_t from);
  bool device_read_since(std::uint64_t& sectors) const;
  void open_index(std::size_t k, bool list_now = true);
  bool release_one_descriptor();

  std::vector<std::string> prtdirs_;
  Route route_;
  std::vector<PrtdirIndex> indexes_;  // one per prtdir
  std::vector<std::size_t> held_;     // the indexes holding a descriptor, in opening order
  std::size_t open_limit_ = 0;        // how many may hold one
  BoundedReader reader_;              // reused for every Pkgfile
  DeviceWaitSigns signs_;
  // The current run of many names: its probes so far, a bit for each of
  // the last 16 that waited, the sectors read when it began and at the
  // last look, and whether helpers were tried (at most once a run).
  std::size_t probes_ = 0;
  std::uint16_t recent_waits_ = 0;
  std::uint64_t sectors_at_start_ = 0;
  std::uint64_t sectors_at_look_ = 0;
  bool helpers_tried_ = true;
  std::size_t helpers_started_ = 0;
};

}  // namespace dovi
