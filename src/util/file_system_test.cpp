/*
 * Checks the file system queries partly against literal type numbers and partly against the
 * running system. The name table needs no mounts, while the other tests compare a temporary
 * directory with /proc, which has to be mounted.
 */
#include "util/file_system.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "support/scoped_temp_dir.h"

namespace dovi {
namespace {

TEST(RemoteFileSystemName, NamesTheFileSystemsWhereChangesCanBeMadeElsewhere) {
  struct Case {
    std::int64_t type;
    std::optional<std::string_view> name;
  };
  // Literals are used instead of the kernel header's constants, so a wrong case label in the
  // switch shows up. The sign-extended row passes -11317950, which must name the same system as
  // 0xFF534D42.
  const Case cases[] = {
      {0x6969, "NFS"},
      {0xFF534D42, "CIFS"},
      {0xFE534D42, "SMB2"},
      {0x517B, "SMB"},
      {0x01021997, "9p"},
      {0x65735546, "FUSE"},
      // As a 32-bit f_type carries it, sign extended.
      {static_cast<std::int32_t>(0xFF534D42u), "CIFS"},
      // Local ones: ext4, tmpfs, overlayfs, btrfs, xfs, and none at all.
      {0xEF53, std::nullopt},
      {0x01021994, std::nullopt},
      {0x794C7630, std::nullopt},
      {0x9123683E, std::nullopt},
      {0x58465342, std::nullopt},
      {0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(remote_file_system_name(c.type), c.name);
  }
}

TEST(FileSystemOf, GivesTheTypeAndDeviceOfAPathOrTheFailure) {
  ScopedTempDir dir("dovi-fs");
  const auto here = file_system_of(dir.path());
  ASSERT_TRUE(here.ok());
  EXPECT_NE(here.value().type, 0);
  const auto proc = file_system_of("/proc/self");
  ASSERT_TRUE(proc.ok());
  EXPECT_EQ(proc.value().type, 0x9FA0);  // PROC_SUPER_MAGIC
  // procfs is a mount of its own, so its device number has to differ from that of the temporary
  // directory.
  EXPECT_NE(proc.value().device, here.value().device);
  const auto missing = file_system_of(dir.path() + "/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), ENOENT);
}

TEST(IsMountRoot, TellsTheRootOfAMountFromADirectoryWithinOne) {
  ScopedTempDir dir("dovi-fs");
  EXPECT_TRUE(is_mount_root("/"));
  EXPECT_TRUE(is_mount_root("/proc"));
  // Lies inside the /proc mount without being its root; this needs a kernel that reports the mount
  // root attribute, since the function otherwise answers true.
  EXPECT_FALSE(is_mount_root("/proc/self/fd"));
  EXPECT_FALSE(is_mount_root(dir.path()));
  // The lookup fails with ENOENT, not ENOSYS, hence false.
  EXPECT_FALSE(is_mount_root(dir.path() + "/missing"));
}

}  // namespace
}  // namespace dovi
