// Finding a package's port: the first prtdir, in configuration order,
// whose <prtdir>/<name>/Pkgfile exists, and the version-release that
// Pkgfile declares. The repository object keeps the prtdirs open and listed
// for a run of many lookups; find_port_by_path gives the same answers by
// paths alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/port_dir.h"
#include "util/file.h"

namespace dovi {

class PrtdirIndex;

/// Where a name's port lies and what its Pkgfile says.
struct PortLookup {
  /// The index, in the prtdir list, of the first prtdir whose
  /// <prtdir>/<name>/Pkgfile exists (a status call following symbolic
  /// links; any kind of object counts); nothing when none does or the name
  /// is no port name: empty, ".", "..", or holding "/" or NUL.
  std::optional<std::size_t> prtdir;
  /// That Pkgfile's version-release; nothing when it cannot be read, is
  /// not a regular file, or lacks version or release.
  std::optional<std::string> version;
};

/// The same answer as PortRepositories, by opens of each
/// port_dir(prtdir, name) + "/Pkgfile" from the root and status calls where
/// an open fails for another reason than a missing file, holding no
/// descriptor between calls. When no descriptor is free at all, a Pkgfile
/// that exists is found without its version.
PortLookup find_port_by_path(const std::vector<std::string>& prtdirs, std::string_view name,
                             BoundedReader& reader);

/// The prtdirs of one run, each opened and listed on first use and kept
/// open: a run costs one listing per prtdir reached, and for each name one
/// open and one read of its Pkgfile, and an open of <name>/Pkgfile in each
/// earlier prtdir that lists <name> as a possible directory.
///
/// The descriptors held stay below the soft RLIMIT_NOFILE (getrlimit), and
/// at most kMaxOpenPrtdirs; the prtdirs after them answer by paths. When an
/// open still finds no descriptor free, the prtdirs held are closed one by
/// one (their listings kept) and the open tried again, so the answers are
/// the same under any limit that leaves one descriptor beside the standard
/// streams.
class PortRepositories {
 public:
  static constexpr std::size_t kMaxOpenPrtdirs = 256;

  /// The prtdir values in search order, as read_prtdirs gives them.
  explicit PortRepositories(std::vector<std::string> prtdirs);
  ~PortRepositories();
  PortRepositories(PortRepositories&&) noexcept;
  PortRepositories& operator=(PortRepositories&&) noexcept;

  const std::vector<std::string>& prtdirs() const { return prtdirs_; }

  /// The port of `name` and its Pkgfile's version, as PortLookup says,
  /// searching the prtdirs in order and opening each on first use.
  PortLookup find_ports_in_repositories(std::string_view name);

  /// find_ports_in_repositories(name).version.
  std::optional<std::string> available_version(std::string_view name);

 private:
  void open_index(std::size_t k);
  bool release_one_descriptor();

  std::vector<std::string> prtdirs_;
  std::vector<PrtdirIndex> indexes_;  // one per prtdir
  std::vector<std::size_t> held_;     // the indexes holding a descriptor, in opening order
  std::size_t open_limit_ = 0;        // how many may hold one
  BoundedReader reader_;              // reused for every Pkgfile
};

}  // namespace dovi
