// Reader of the package database /var/lib/pkg/db: records of a name line, a
// version line and further lines, separated by blank lines.
#pragma once

#include <string>

#include "util/installed_package.h"
#include "util/io_error.h"
#include "util/line_reader.h"
#include "util/result.h"

namespace dovi {

/// The entries of a database read through `lines`, in file order. The scan
/// ends at the end of input or at an unreadable line where a name is
/// expected or among a record's further lines; an unreadable version line
/// drops that record's name. Never fails.
InstalledPackageList parse_installed_packages(LineReader& lines);

/// Streams the database at `filename`; its open failure otherwise.
Result<InstalledPackageList, IoError> list_installed_packages(const std::string& filename);

}  // namespace dovi
