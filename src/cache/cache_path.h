// Where the cache file lives: the XDG cache directory joined with dovi.json.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "util/io_error.h"

namespace dovi {

inline constexpr const char* kCacheFileName = "dovi.json";

/// The cache directory: XDG_CACHE_HOME when it is an absolute path, else the
/// home directory joined with ".cache". The home directory is HOME when set
/// (even empty), else the password database's entry. Nothing without a home,
/// even when XDG_CACHE_HOME is set.
std::optional<std::string> resolve_cache_dir(const char* home_env,
                                             const std::optional<std::string>& passwd_home,
                                             const char* xdg_cache_home);

/// `path` joined with `name`, with one separator between them.
std::string join_path(const std::string& path, const std::string& name);

/// Creates `dir` and any missing parents (mode 0777 less the umask); an
/// existing directory is fine.
std::optional<IoError> create_dir_all(const std::string& dir);

/// The cache file path, resolved on first use from this process's
/// environment. Creates the cache directory when it is missing; stops the
/// process with status 101 when there is no home directory or the directory
/// cannot be created.
class CacheFilePath {
 public:
  const std::string& get();

 private:
  std::optional<std::string> path_;
};

inline CacheFilePath CACHE_FILE_PATH;

}  // namespace dovi
