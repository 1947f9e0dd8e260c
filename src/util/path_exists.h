// Whether anything exists at a path, and whether a directory does: the
// status call that follows symbolic links, for a lookup that must count
// every kind of object alike.
//
// System calls: fstatat(2) and stat(2).
#pragma once

namespace dovi {

/// Whether fstatat(2) of `path` relative to `dir_fd` (or AT_FDCWD),
/// following symbolic links, succeeds: a dangling link, a component that
/// cannot be searched and a path too long all count as absent.
bool path_exists_at(int dir_fd, const char* path);

/// Whether stat(2) of `path`, following symbolic links, tells that no
/// directory is there: it fails with ENOENT, ENOTDIR, ELOOP or ENAMETOOLONG,
/// or finds another kind of object. Any other failure (a component that
/// cannot be searched) tells nothing, and gives false.
bool no_directory_at(const char* path);

}  // namespace dovi
