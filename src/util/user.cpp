/*
 * Looks up the user's password entry with a buffer that doubles until the entry fits, and compares
 * file owners by id.
 */
#include "util/user.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace dovi {

std::optional<std::string> passwd_home_dir() {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  // Copied out, since pw_dir points into `buffer`, which goes when the function returns.
  return std::string(found->pw_dir);
}

bool is_owned_by_effective_user(const struct stat& status) { return status.st_uid == ::geteuid(); }

}  // namespace dovi
