// Reader of the package database /var/lib/pkg/db: records of a name line, a
// version line and file lines, each record ended by an empty line.
//
// Lines end at LF, and a CR right before the LF is removed. An empty line is
// nothing between two LFs, or a lone CR before the LF; runs of them are one
// separator, and they are skipped before the first record. Any other line is
// an ordinary line, also one of spaces, tabs or other white space: package
// files may have such names. The first line of a record is its name, exactly
// as read, and the next line its version, even when empty; the lines after
// it up to the next empty line are its files, ignored whatever bytes they
// hold. A record whose name or version line is not valid UTF-8, or longer
// than kMaxDbLineLength bytes, gives no entry; which lines are its name,
// version and files does not depend on that. Reading always goes on to the
// end of the file, and memory stays bounded whatever the file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "package_db/package_list.h"
#include "util/io_error.h"
#include "util/result.h"

namespace dovi {

/// The longest name or version line, in bytes, that gives an entry. Real
/// names and versions are a few dozen bytes.
inline constexpr std::size_t kMaxDbLineLength = 4096;

/// A piece of the database placed in the reader's buffer.
struct DbChunk {
  std::size_t size = 0;  ///< bytes placed in the buffer
  bool end = false;      ///< no bytes follow these
};

/// Where the database's bytes come from, in pieces: reads at most
/// `capacity` (> 0) bytes into `buffer`. Each call either gives at least
/// one byte or marks the end; a failure is an IoError.
using DbSource = std::function<Result<DbChunk, IoError>(char* buffer, std::size_t capacity)>;

/// The entries of the database streamed from `source`, in file order; the
/// source's read error otherwise.
Result<InstalledPackageList, IoError> parse_installed_packages(const DbSource& source);

/// The entries of the database text `text`, in file order.
InstalledPackageList parse_installed_packages(std::string_view text);

/// The entries of a database file, and the modification second of the very
/// file they were read from, so that a file renamed into place meanwhile
/// cannot pair one file's list with another's time.
struct PackageDbContents {
  InstalledPackageList packages;
  std::optional<std::uint64_t> db_mod_time;  ///< nothing before the epoch
};

/// Streams the database at `filename`, which must be a regular file: openat(2),
/// fstat(2) on that descriptor for its type and time, then pread(2) in
/// 128 KiB steps. The error when it cannot be opened or read ("Is a
/// directory" for a directory), or when it is not a regular file ("not a
/// regular file").
Result<PackageDbContents, IoError> list_installed_packages(const std::string& filename);

}  // namespace dovi
