// Which file system a path lies on, whether that is one where changes
// can be made elsewhere (another machine, a user-space server), which
// inotify does not report, and whether a directory is the root of a mount.
//
// System calls: statfs(2), stat(2) and statx(2).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/io_error.h"
#include "util/result.h"

namespace dovi {

/// The file system of a path: its statfs type and the device number its
/// files carry, which tells one mounted file system from another.
struct FileSystemOf {
  std::int64_t type = 0;     ///< statfs f_type (a *_SUPER_MAGIC number)
  std::uint64_t device = 0;  ///< stat st_dev
};

/// The file system `path` (followed, when it is a link) lies on.
Result<FileSystemOf, IoError> file_system_of(const std::string& path);

/// The short name ("NFS", "CIFS", "SMB2", "SMB", "9p", "FUSE") of a statfs
/// f_type whose changes can be made elsewhere; nothing for any other.
std::optional<std::string_view> remote_file_system_name(std::int64_t type);

/// Whether directory `path` (not followed) is the root of a mount, whose
/// own changes the directory it is mounted on is not told of; also true
/// when the kernel cannot tell (statx without STATX_ATTR_MOUNT_ROOT, before
/// Linux 5.8), false when it cannot be looked at.
bool is_mount_root(const std::string& path);

}  // namespace dovi
