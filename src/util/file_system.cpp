/*
 * Turns kernel metadata about a path into plain answers. One lookup pairs the file system type
 * with the device number, and the type can then be mapped to the name of a remote or user-space
 * file system. The mount root check stands apart and leans towards true when the kernel gives no
 * answer.
 */
#include "util/file_system.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>

namespace dovi {

Result<FileSystemOf, IoError> file_system_of(const std::string& path) {
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0) return IoError::from_errno();
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return IoError::from_errno();
  return FileSystemOf{static_cast<std::int64_t>(fs.f_type),
                      static_cast<std::uint64_t>(status.st_dev)};
}

std::optional<std::string_view> remote_file_system_name(std::int64_t type) {
  // The magic numbers are 32 bits; a 32-bit f_type may carry them sign
  // extended.
  switch (static_cast<std::uint32_t>(type)) {
    case NFS_SUPER_MAGIC:
      return "NFS";
    // A sign-extended type of -11317950 is cast back to 0xFF534D42 and lands here.
    case CIFS_SUPER_MAGIC:
      return "CIFS";
    case SMB2_SUPER_MAGIC:
      return "SMB2";
    case SMB_SUPER_MAGIC:
      return "SMB";
    case V9FS_MAGIC:
      return "9p";
    case FUSE_SUPER_MAGIC:
      return "FUSE";
    default:
      return std::nullopt;
  }
}

bool is_mount_root(const std::string& path) {
  struct statx status;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, 0, &status) != 0) {
    // ENOSYS means statx itself is absent, which counts as "may be a mount"; a missing path gives
    // false.
    return errno == ENOSYS;
  }
  // The mask says which attributes are reported at all, so a clear bit here makes the attribute
  // below meaningless.
  if (!(status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)) return true;
  return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

}  // namespace dovi
