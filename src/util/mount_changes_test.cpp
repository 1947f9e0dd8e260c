#include "util/mount_changes.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "support/scoped_temp_dir.h"

namespace dovi {
namespace {

// What poll() says of the descriptor right now.
bool changed_now(const MountChanges& mounts) {
  pollfd fd{mounts.fd(), MountChanges::kPollEvents, 0};
  return ::poll(&fd, 1, 0) == 1 && MountChanges::changed(fd.revents);
}

// In a mount namespace of its own (nothing else changes its table): quiet
// while nothing changes, then one report for each mount and unmount, each
// taken by the poll that saw it. The steps run in a child, which exits with
// the number of the first that failed.
TEST(MountChanges, EachMountAndUnmountIsReportedOnce) {
  ScopedTempDir dir("dovi-mounts");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) std::_Exit(77);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) std::_Exit(77);
    auto mounts = MountChanges::open();
    if (!mounts) std::_Exit(1);
    if (changed_now(mounts.value())) std::_Exit(2);
    if (::mount("none", dir.path().c_str(), "tmpfs", 0, "size=16k") != 0) std::_Exit(77);
    if (!changed_now(mounts.value())) std::_Exit(3);
    if (changed_now(mounts.value())) std::_Exit(4);
    if (::umount(dir.path().c_str()) != 0) std::_Exit(5);
    if (!changed_now(mounts.value())) std::_Exit(6);
    if (changed_now(mounts.value())) std::_Exit(7);
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::strcmp(ci, "true") == 0) FAIL() << "no mount namespace in CI";
    GTEST_SKIP() << "no mount namespace of its own here";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed";
}

}  // namespace
}  // namespace dovi
