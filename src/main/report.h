// The update report: a header line, then one line per installed package
// whose available version differs from the installed one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/installed_package.h"

namespace dovi {

/// Three fields of at least 20, 15 and 15 characters, filled on the right
/// with spaces and joined by one space; longer values are written whole.
std::string format_report_line(std::string_view port, std::string_view version,
                               std::string_view available);

/// "Port", "Version", "Available" in the report layout.
const std::string& report_header();

/// The available version of a port by package name; nothing when no port or
/// no version is found.
using AvailableVersionLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// Appends to `lines` a line for each package, in list order, whose shown
/// version ("unknown" when it has none) differs as text from its available
/// version ("N/A" when the lookup gives none).
void append_package_lines(const InstalledPackageList& packages,
                          const AvailableVersionLookup& available_version,
                          std::vector<std::string>& lines);

}  // namespace dovi
