// Finding a package's port: the directory under the first prtdir that holds
// it, and the available version from that port's Pkgfile. The prtdirs are
// opened once and listed when that pays, so that a run of many lookups costs
// about one listing per prtdir and a run of few costs a status call each.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "util/file.h"

namespace dovi {

/// Whether `name` can be a port's name: a single path component that names
/// no directory of its own ("", ".", ".." and names with "/" or NUL cannot).
/// Any other name is never looked up, so that a package list cannot make
/// the lookup reach files outside the prtdirs' ports.
bool is_port_name(std::string_view name);

/// The most prtdir directories kept open at once; lookups in the prtdirs
/// after them use paths, so that thousands of prtdirs fit under any
/// descriptor limit.
inline constexpr std::size_t kMaxOpenPrtdirs = 256;

/// The directory of port `package_name` under the first prtdir value for
/// which "/" + value + "/" + name exists (status following symbolic links):
/// value + "/" + name for an absolute value, else "/" + value + "/" + name.
/// Nothing when no prtdir holds the port or the name is no port name
/// (is_port_name). This is the plain route, one
/// status call per prtdir; PortRepositories gives the same answers faster,
/// and the tests hold it to this one.
std::optional<std::string> find_port_dir(const std::vector<std::string>& prtdirs,
                                         std::string_view package_name);

/// The names listed in up to 64 prtdirs, each held once: for each name, a
/// bit for every prtdir whose listing holds it, and one for every prtdir
/// that lists it as a symbolic link or of unknown type, so that one lookup
/// of a name answers all the listed prtdirs.
class ListedNames {
 public:
  static constexpr unsigned kMaxSources = 64;

  struct Entry {
    std::uint64_t listed = 0;   // bit k: source k lists the name
    std::uint64_t confirm = 0;  // bit k: source k lists it as a link or of unknown type
  };

  /// FNV-1a over the bytes of `name`, computed once per name looked up.
  static std::uint64_t hash(std::string_view name) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
  }

  /// The entry of `name`, whose hash() is `hash`; all zero when no source
  /// lists it.
  Entry find(std::string_view name, std::uint64_t hash) const;

  /// Records that source `source` (< kMaxSources) lists `name`, which is at
  /// most kMaxNameLength bytes long.
  void add(std::string_view name, std::uint64_t hash, unsigned source, bool confirm);

  /// Makes room for `more` names to be added without growing on the way.
  void reserve(std::size_t more);

  /// The longest name add() takes: NAME_MAX on Linux.
  static constexpr std::size_t kMaxNameLength = 255;

  /// Changes with every add(), so that a found entry can be kept until then.
  std::size_t generation() const { return generation_; }

 private:
  // 16 bytes, so that the table of a few thousand ports stays small. Links
  // and entries of unknown type are rare, so their bits are kept aside.
  struct Slot {
    std::uint32_t hash = 0;      // the low bits of hash()
    std::uint32_t position = 0;  // 1 + where its length byte lies in names_; 0: empty
    std::uint64_t listed = 0;
  };
  std::size_t slot_of(std::string_view name, std::uint64_t hash) const;
  void grow(std::size_t size);

  std::vector<char> names_;  // each name as a length byte and its bytes, back to back
  std::vector<Slot> slots_;  // open addressing, a power of two in size, at most half full
  std::unordered_map<std::uint32_t, std::uint64_t> confirm_;  // position -> confirm bits
  std::size_t used_ = 0;
  std::size_t generation_ = 0;
};

/// One prtdir value and its directory, opened once, on first use, and
/// listed once a listing pays for itself, so that lookups are answered from
/// memory or with a status call relative to the open directory.
///
/// holds() gives exactly the answer of a status call (following symbolic
/// links) on "/" + value + "/" + name: listed entries that are symbolic links
/// or of unknown type are confirmed with a status call, so a dangling link
/// is absent; names a listing cannot answer ("", ".", "..", names with "/" or
/// NUL, paths too long for the system) and directories that cannot be
/// opened or listed fall back to the status call itself; a directory without
/// search permission holds nothing. Changes to the directory after its
/// listing was taken are not seen.
class PrtdirIndex {
 public:
  /// How far a run of lookups has got: lookups made (this one included) and
  /// lookups still to come.
  struct Pace {
    std::size_t done = 0;
    std::size_t left = 0;
  };

  /// An index that may keep its directory open, or, without `may_open`,
  /// one that answers every name by a status call on its path. Its listing
  /// goes to a table of its own.
  explicit PrtdirIndex(std::string value, bool may_open = true);

  /// An index that may keep its directory open and lists it as source
  /// `source` of the table `shared`, which must outlive it.
  PrtdirIndex(std::string value, ListedNames* shared, unsigned source);
  ~PrtdirIndex();
  PrtdirIndex(PrtdirIndex&& other) noexcept;
  PrtdirIndex& operator=(PrtdirIndex&&) = delete;
  PrtdirIndex(const PrtdirIndex&) = delete;
  PrtdirIndex& operator=(const PrtdirIndex&) = delete;

  const std::string& value() const { return value_; }

  /// Whether "/" + value + "/" + `name` exists. Without a pace the directory
  /// is listed on first use. With one, it is listed once the existence tests
  /// still expected here (the share of lookups that reached it so far, times
  /// the lookups to come) would cost more than listing its entries, or the
  /// tests made here already have; until then each test is a status call
  /// relative to the directory.
  bool holds(std::string_view name, std::optional<Pace> pace = std::nullopt);

  /// The port directory of a name it holds: value + "/" + name for an
  /// absolute value, else "/" + value + "/" + name.
  std::string port_dir(std::string_view name) const;

  /// The available version from the Pkgfile in port_dir(name), read
  /// through `reader` and the directory's descriptor where it has one;
  /// nothing when it cannot be read (see read_pkgfile_version_at).
  std::optional<std::string> read_pkgfile_version(std::string_view name, BoundedReader& reader);

  /// A name being looked up in one prtdir after another: its hash, and its
  /// entry in the last table searched, kept while that table is unchanged.
  struct Query {
    explicit Query(std::string_view name) : name(name), hash(ListedNames::hash(name)) {}
    std::string_view name;
    std::uint64_t hash;
    const ListedNames* table = nullptr;
    std::size_t generation = 0;
    ListedNames::Entry entry;
  };

  /// holds() for a name that is_port_name accepts.
  bool holds_port_name(Query& query, const std::optional<Pace>& pace);

  /// Whether holds_port_name for a name of `name_size` bytes is now
  /// answered by its table alone, with no system call: the directory is
  /// listed, or holds nothing, and the path fits.
  bool settled_for(std::size_t name_size) const {
    return (listed_ || state_ == State::kEmpty) && name_size < name_limit();
  }
  /// The names shorter than this fit in a path below the directory.
  std::size_t name_limit() const {
    return probe_prefix_.size() < kPathMax ? kPathMax - probe_prefix_.size() : 0;
  }

 private:
  static constexpr std::size_t kPathMax = 4096;  // PATH_MAX on Linux
  enum class State : unsigned char {
    kUnopened,  // nothing done yet
    kOpen,      // descriptor open and searchable; listed or not
    kStatOnly,  // no descriptor: every name goes to the status call on its path
    kEmpty,     // the directory is missing or not searchable: it holds nothing
  };
  void open_directory();
  bool worth_listing(const std::optional<Pace>& pace);
  void take_listing();
  bool listable_name(std::string_view name) const;
  bool stat_probe(std::string_view name) const;

  std::string value_;
  std::string probe_prefix_;  // "/" + value + "/"
  State state_ = State::kUnopened;
  bool listed_ = false;
  bool unlistable_ = false;        // a listing was tried and failed
  int fd_ = -1;
  std::size_t entries_ = 0;        // estimated from the directory's status
  std::size_t probes_ = 0;         // existence tests asked of this directory
  std::size_t next_check_ = 0;     // the tests after which the listing is considered again
  std::unique_ptr<ListedNames> own_;  // the table of an index that has no shared one
  ListedNames* listing_;              // where the listing goes: own_ or a shared table
  unsigned source_ = 0;               // this directory's bit there
  std::string scratch_;            // a relative path with its NUL, for a system call
};

/// The configuration read once and reused for every lookup in this run, so
/// a missing file fails every lookup alike.
class PortRepositories {
 public:
  /// Lookups through the configuration at `conf_path`, read on first use.
  explicit PortRepositories(std::string conf_path);

  /// The port directory of `package_name`; nothing when the configuration
  /// cannot be opened, the name is no port name or no prtdir holds the
  /// port. Only the first kMaxOpenPrtdirs prtdirs keep a descriptor.
  std::optional<std::string> find_ports_in_repositories(std::string_view package_name);

  /// Tells how many lookups this run is going to make, so that each prtdir
  /// is listed only when that pays (see PrtdirIndex::holds). Without it
  /// every prtdir is listed on first use.
  void expect_lookups(std::size_t count) { expected_lookups_ = count; }

  /// The available version of `package_name`: the version and release of
  /// the Pkgfile in its port directory, as extract_pkgfile_version on
  /// find_ports_in_repositories gives it, read through the prtdir's
  /// descriptor; nothing when no port or no version is found.
  std::optional<std::string> available_version(std::string_view package_name);

 private:
  /// The prtdir that holds `package_name`, or null.
  PrtdirIndex* holder(std::string_view package_name);

  std::string conf_path_;
  bool conf_read_ = false;
  std::optional<std::size_t> expected_lookups_;
  std::size_t lookups_ = 0;
  std::uint64_t settled_ = 0;  // bit k: prtdir k answers from the shared table alone
  std::size_t settled_name_limit_ = SIZE_MAX;  // for names shorter than this
  std::unique_ptr<ListedNames> listed_;  // the listings of the first prtdirs
  std::vector<PrtdirIndex> prtdirs_;     // empty when the configuration cannot be opened
  BoundedReader pkgfile_;             // reused for every Pkgfile
};

}  // namespace dovi
