// Who runs the process, as the cache asks it: the real user's home
// directory in the password database, and whether a file is the effective
// user's own.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace dovi {

/// The home directory that the password database gives the real user
/// (getuid(2), getpwuid_r(3)); nothing without an entry or a directory.
std::optional<std::string> passwd_home_dir();

/// Whether `status` is of a file that the effective user (geteuid(2)) owns.
bool is_owned_by_effective_user(const struct stat& status);

}  // namespace dovi
