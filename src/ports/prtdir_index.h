// One prtdir of the port lookup, opened and listed once: a name it does not
// list costs a probe of the listing, one it may hold an open of <name>/Pkgfile
// relative to the descriptor, which both finds and reads it. A prtdir without
// a descriptor answers by paths from the root, with the same answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ports/listed_names.h"
#include "util/dir_listing.h"
#include "util/file.h"
#include "util/result.h"

namespace dovi {

/// A name looked up in one prtdir after another, hashed once for all.
struct PortQuery {
  explicit PortQuery(std::string_view text) : name(text), hash(ListedNames::hash(text)) {}
  std::string_view name;
  std::uint64_t hash;
};

/// What is at a port directory's Pkgfile path: whether a Pkgfile exists
/// there (any kind of object counts), and the version-release it gives,
/// nothing when it gives none (see extract_pkgfile_version).
struct PkgfileFinding {
  bool exists = false;
  std::optional<std::string> version;
};

/// An open that failed because every descriptor was in use (EMFILE, ENFILE).
/// No display text: the lookup frees a descriptor and tries again.
struct OutOfDescriptors {
  int code = 0;
};

/// The Pkgfile found, or no answer for want of a descriptor.
using PkgfileProbe = Result<PkgfileFinding, OutOfDescriptors>;

/// The Pkgfile at `path` relative to `dir_fd` (or AT_FDCWD), read through
/// `reader`. Its open (openat(2)) answers whether it exists: ENOENT and
/// ENOTDIR find none; any other failure but a want of descriptors is
/// decided by pkgfile_exists_by_status.
PkgfileProbe probe_pkgfile(BoundedReader& reader, int dir_fd, const char* path);

/// Whether the status call of `path` relative to `dir_fd` (fstatat(2),
/// following symbolic links) finds anything there.
bool pkgfile_exists_by_status(int dir_fd, const char* path);

class PrtdirIndex {
 public:
  /// The prtdir `value`, not yet opened: until open(), names are answered
  /// by paths. A value that holds a NUL byte holds no port.
  explicit PrtdirIndex(std::string_view value);

  /// Whether open() was called; its listing may still be due (list()).
  bool opened() const { return opened_; }
  /// Opened with its listing left for list().
  bool listing_due() const { return listing_due_; }
  bool holds_descriptor() const { return dir_.is_open(); }
  /// The directory's descriptor, -1 when none is held.
  int descriptor() const { return dir_.is_open() ? dir_.fd() : -1; }
  /// port_dir(value, ""), ending in "/".
  std::string_view prefix() const { return prefix_; }
  /// The same as a path for a system call; fixed when this is made.
  const char* prefix_path() const { return prefix_.c_str(); }
  /// Whether the value holds a NUL byte, and so no port.
  bool holds_nul() const { return prefix_.find('\0') != std::string::npos; }

  /// Opens and lists the directory, once. ENOENT, ENOTDIR, ELOOP or
  /// ENAMETOOLONG, as every path below would fail too, mean it holds nothing;
  /// other failures leave names to opens by path or by descriptor. Without
  /// `list_now` the listing waits for list().
  [[nodiscard]] std::optional<OutOfDescriptors> open(bool list_now = true);

  /// Takes the listing of a directory opened without it; nothing once taken.
  void list();

  /// Whether the value names no directory, so no port is found below it:
  /// from the open, or, when not opened, from no_directory_at now.
  bool names_no_directory() const;

  /// Closes the descriptor and keeps the listing; names go by paths after.
  void release_descriptor() { dir_.close(); }

  /// Whether the prtdir may hold port `query.name`: false when its listing
  /// lacks the name as a possible directory or nothing can exist below it,
  /// without a system call. Inline: a run asks it of every prtdir reached.
  bool may_hold(const PortQuery& query) const {
    return !empty_ && (!listed_ || listing_.contains(query.name, query.hash));
  }

  /// Whether find_pkgfile(query) opens a Pkgfile: may_hold, and the path from
  /// the root shorter than PATH_MAX (a longer one holds none, even where an
  /// open by descriptor would reach it).
  bool may_open(const PortQuery& query) const;

  /// The Pkgfile of port `query.name` (one path component, not "." or "..")
  /// in this prtdir, none where may_open is false. Changes to the directory
  /// after its listing are not seen.
  PkgfileProbe find_pkgfile(const PortQuery& query, BoundedReader& reader);

  /// The answer when not one descriptor is to be had: whether a status call
  /// finds the Pkgfile, which then gives no version. False where
  /// find_pkgfile would not look.
  bool pkgfile_exists_by_status(const PortQuery& query) const;

  /// port_dir(value, name) for a name this prtdir may hold.
  std::string port_directory(std::string_view name) const;

 private:
  std::string prefix_;  // port_dir(value, ""), ending in "/"
  bool opened_ = false;
  bool empty_ = false;             // nothing can exist below the directory
  bool listed_ = false;            // listing_ holds the entries that may be directories
  bool opened_directory_ = false;  // open() opened it as a directory
  bool listing_due_ = false;       // opened, its listing left for list()
  OpenDirectory dir_;
  ListedNames listing_;
  std::string scratch_;  // a path handed to a system call
};

}  // namespace dovi
