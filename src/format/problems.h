// The text of what went wrong on the way to a report: the lines standard
// error is told about the installed list, and why no port could be looked
// up, as the JSON line's tooltip shows it.
#pragma once

#include <string>
#include <string_view>

#include "installed/installed_packages.h"
#include "util/io_error.h"

namespace dovi {

/// "Error fetching installed packages: …" and "Error writing cache file: …",
/// each a line with its line feed, for the errors `installed` carries;
/// empty when the list was read and cached.
std::string installed_problems(const InstalledListLoad& installed);

/// "Cannot read <conf_path>: " and the display text of `conf_error`.
std::string ports_problem(std::string_view conf_path, const IoError& conf_error);

}  // namespace dovi
