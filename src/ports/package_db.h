// Reader of the package database /var/lib/pkg/db: records of a name line, a
// version line and further lines, separated by blank lines.
#pragma once

#include <string>
#include <variant>

#include "cache/cache_error.h"
#include "ports/installed_package.h"
#include "util/line_reader.h"

namespace dovi {

inline constexpr const char* kPackageDbPath = "/var/lib/pkg/db";

/// The entries of a database read through `lines`, in file order. The scan
/// ends at the end of input or at an unreadable line where a name is
/// expected or among a record's further lines; an unreadable version line
/// drops that record's name. Never fails.
InstalledPackageList parse_installed_packages(LineReader& lines);

/// Streams the database at `filename`; an `Io` error when it cannot be
/// opened.
std::variant<InstalledPackageList, CacheError> list_installed_packages(const std::string& filename);

}  // namespace dovi
