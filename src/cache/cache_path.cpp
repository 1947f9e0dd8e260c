#include "cache/cache_path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace dovi {
namespace {

std::optional<std::string> passwd_home_dir() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::string> resolve_cache_dir(const char* home_env,
                                             const std::optional<std::string>& passwd_home,
                                             const char* xdg_cache_home) {
  // The home directory comes first: without one the base directories cannot
  // be set up at all, whatever XDG_CACHE_HOME says.
  const std::optional<std::string> home = home_env != nullptr ? home_env : passwd_home;
  if (!home) return std::nullopt;
  if (xdg_cache_home != nullptr && xdg_cache_home[0] == '/') return std::string(xdg_cache_home);
  return join_path(*home, ".cache");
}

std::string join_path(const std::string& path, const std::string& name) {
  if (path.empty() || path.back() == '/') return path + name;
  return path + "/" + name;
}

std::optional<IoError> create_dir_all(const std::string& dir) {
  struct stat st;
  if (dir.empty() || (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return std::nullopt;
  // Each prefix that ends before a "/" is a parent to make first.
  for (std::size_t end = dir.find('/', 1); end != std::string::npos; end = dir.find('/', end + 1)) {
    const std::string parent = dir.substr(0, end);
    if (::mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST) return IoError::from_errno();
  }
  if (::mkdir(dir.c_str(), 0777) == 0) return std::nullopt;
  const IoError error = IoError::from_errno();
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
  return error;
}

std::string CachePathError::display_text() const {
  if (!create_error) return "Failed to set up the XDG base directories: no home directory found";
  return "Failed to create cache file path: " + create_error->display_text();
}

Result<std::string, CachePathError> prepare_cache_file_path(const char* home_env,
                                                            const char* xdg_cache_home) {
  const auto dir = resolve_cache_dir(home_env, home_env ? std::nullopt : passwd_home_dir(),
                                     xdg_cache_home);
  if (!dir) return CachePathError{};
  if (auto error = create_dir_all(*dir)) return CachePathError{std::move(*error)};
  return join_path(*dir, kCacheFileName);
}

}  // namespace dovi
