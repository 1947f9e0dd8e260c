/*
 * Turns the environment's values into the path of the cache file. The directory is first worked
 * out from the arguments alone, then created, and only then joined with the file name, so a
 * returned path has its directory in place.
 */
#include "cache/cache_path.h"

#include "util/path.h"
#include "util/process.h"

namespace dovi {

std::optional<std::string> resolve_cache_dir(const char* home_env,
                                             const std::optional<std::string>& passwd_home,
                                             const char* xdg_cache_home) {
  // The home directory comes first: without one the base directories cannot
  // be set up at all, whatever XDG_CACHE_HOME says.
  const std::optional<std::string> home = home_env != nullptr ? home_env : passwd_home;
  if (!home) return std::nullopt;
  // For an empty string the first character is the terminator, so it falls through to the default
  // like a relative path.
  if (xdg_cache_home != nullptr && xdg_cache_home[0] == '/') return std::string(xdg_cache_home);
  return join_path(*home, ".cache");
}

std::string join_path(const std::string& path, const std::string& name) {
  // An empty path gets no separator: "" and ".cache" give the relative ".cache", not "/.cache" at
  // the root.
  if (path.empty() || path.back() == '/') return path + name;
  return path + "/" + name;
}

std::string CachePathError::display_text() const {
  if (const auto* create_error = std::get_if<IoError>(&cause)) {
    return "Failed to create cache file path: " + create_error->display_text();
  }
  return "Failed to set up the XDG base directories: " + NoHomeDirectory{}.display_text();
}

Result<std::string, CachePathError> prepare_cache_file_path(const char* home_env,
                                                            const char* xdg_cache_home) {
  // A set HOME, even an empty one, skips the password lookup.
  const auto dir =
      resolve_cache_dir(home_env, home_env ? std::nullopt : passwd_home_dir(), xdg_cache_home);
  if (!dir) return CachePathError{NoHomeDirectory{}};
  if (auto error = create_dir_all(*dir)) return CachePathError{std::move(*error)};
  return join_path(*dir, kCacheFileName);
}

}  // namespace dovi
