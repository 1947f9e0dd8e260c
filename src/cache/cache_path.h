// Where the cache file lives: the XDG cache directory joined with dovi.json.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "util/io_error.h"
#include "util/result.h"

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

/// The home directory, which the cache directory lies under by default,
/// could not be found.
struct NoHomeDirectory {
  std::string display_text() const { return "no home directory found"; }
};

/// Why there is no cache file path: no home directory, or the error of
/// creating the cache directory.
struct CachePathError {
  std::variant<NoHomeDirectory, IoError> cause;

  /// "Failed to set up the XDG base directories: no home directory found"
  /// or "Failed to create cache file path: " and the creation's error.
  std::string display_text() const;
};

/// The cache file path for the given HOME and XDG_CACHE_HOME (null when
/// unset), the cache directory created when missing. The password database
/// is read only when HOME is unset.
Result<std::string, CachePathError> prepare_cache_file_path(const char* home_env,
                                                            const char* xdg_cache_home);

}  // namespace dovi
