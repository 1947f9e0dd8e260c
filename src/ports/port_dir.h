// The one rule that turns a prtdir value and a port name into the port
// directory's path, and a prtdir value into its directory's; and the name
// of the file that holds a port.
#pragma once

#include <string>
#include <string_view>

namespace dovi {

/// Whether `name` is looked up at all: a single path component that names
/// no directory of its own (not empty, ".", "..", nor holding "/" or NUL),
/// so that a package list cannot make the lookup reach files outside the
/// prtdirs' ports.
bool is_port_name(std::string_view name);

/// The file that holds a port, below its port directory.
inline constexpr std::string_view kPkgfileName = "Pkgfile";
/// The same with the separator before it, to append to a port directory.
inline constexpr std::string_view kSlashPkgfile = "/Pkgfile";
static_assert(kSlashPkgfile.substr(1) == kPkgfileName);

/// `prtdir` + "/" + `name` for an absolute prtdir value, else "/" +
/// `prtdir` + "/" + `name`: a relative value is taken from the root
/// directory, never from the working directory.
std::string port_dir(std::string_view prtdir, std::string_view name);

/// The directory that holds the port directories of `prtdir`: port_dir(prtdir,
/// "") without its trailing slashes ("/" for the root).
std::string prtdir_directory(std::string_view prtdir);

}  // namespace dovi
