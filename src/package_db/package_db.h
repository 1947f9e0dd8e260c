// Reader of the package database /var/lib/pkg/db: records of a name line, a
// version line and file lines, each record ended by an empty line.
//
// Lines end at LF, a CR right before it removed. An empty line (or a lone
// CR) separates records; runs of them are one, skipped before the first
// record. A line of white space is an ordinary line: package files may have
// such names. A record's first line is its name, exactly as read, the next
// its version, even when empty, the rest its files, ignored. A record whose
// name or version is not valid UTF-8, or longer than kMaxDbLineLength bytes,
// gives no entry without shifting the lines after it. Reading goes on to the
// end, in bounded memory whatever the file holds.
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

/// Streams the database at `filename`, which must be a regular file, in
/// 128 KiB reads; its type and time come from fstat(2) on the same descriptor.
Result<PackageDbContents, IoError> list_installed_packages(const std::string& filename);

}  // namespace dovi
