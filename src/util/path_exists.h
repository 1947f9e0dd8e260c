// Whether anything exists at a path: the status call that follows symbolic
// links, for a lookup that must count every kind of object alike.
#pragma once

namespace dovi {

/// Whether fstatat(2) of `path` relative to `dir_fd` (or AT_FDCWD),
/// following symbolic links, succeeds: a dangling link, a component that
/// cannot be searched and a path too long all count as absent.
bool path_exists_at(int dir_fd, const char* path);

}  // namespace dovi
