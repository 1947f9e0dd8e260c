// Paths in the file system: whether anything is there, whether a directory
// is, whether one may be passed through, where a symbolic link leads, and a
// directory created with its missing parents.
//
// System calls: fstatat(2), stat(2), faccessat(2), readlink(2) and mkdir(2).
#pragma once

#include <optional>
#include <string>

#include "util/io_error.h"
#include "util/result.h"

namespace dovi {

/// Whether fstatat(2) of `path` relative to `dir_fd` (or AT_FDCWD),
/// following symbolic links, succeeds: a dangling link, a component that
/// cannot be searched and a path too long all count as absent, for a lookup
/// that must count every kind of object alike.
bool path_exists_at(int dir_fd, const char* path);

/// Whether stat(2) of `path`, following symbolic links, tells that no
/// directory is there: it leads nowhere (IoError::is_no_such_path), or
/// finds another kind of object. Any other failure (a component that
/// cannot be searched) tells nothing, and gives false.
bool no_directory_at(const char* path);

/// Whether the entries below directory `path` can be reached by path, which
/// needs search (x) permission alone, where listing it or watching it with
/// inotify needs read permission (faccessat(2) with the effective ids).
bool may_search_directory(const std::string& path);

/// The target text of the symbolic link at `path` (only its last component
/// is not followed): EINVAL for anything but a link, ENOENT for nothing. For
/// the watch, which follows links itself to watch where they lead.
Result<std::string, IoError> read_symlink(const std::string& path);

/// Creates `dir` and any missing parents (mode 0777 less the umask); an
/// existing directory is fine, also one another process creates meanwhile.
[[nodiscard]] std::optional<IoError> create_dir_all(const std::string& dir);

}  // namespace dovi
