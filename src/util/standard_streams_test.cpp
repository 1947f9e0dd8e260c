/*
 * Checks the holding and moving of low descriptors in child processes, since the cases close or
 * inspect the process's own standard streams. Each helper returns 0 when its checks pass, or else
 * the number of the step that failed. std::_Exit makes that number the child's exit status, and
 * EXPECT_EXIT compares it with 0 in the parent, whose streams stay as they were.
 */
#include "util/standard_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

namespace dovi {
namespace {

// Each of `closed` closed, then held: read-only (a write fails with EBADF,
// poll() reports nothing), and a file opened afterwards gets a number
// above 2. The exit status of the child that runs it.
int closed_then_held(std::initializer_list<int> closed) {
  for (const int fd : closed) ::close(fd);
  hold_standard_descriptors();
  for (const int fd : closed) {
    const int flags = ::fcntl(fd, F_GETFL);
    pollfd p{fd, 0, 0};
    if (flags == -1 || (flags & O_ACCMODE) != O_RDONLY) return 1;
    if (::write(fd, "x", 1) != -1 || errno != EBADF) return 2;
    // With no events asked for, poll() can still report POLLNVAL, which a closed descriptor would
    // give.
    if (::poll(&p, 1, 0) != 0) return 3;
  }
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC) > STDERR_FILENO ? 0 : 4;
}

int open_left_as_it_is() {
  const int before = ::fcntl(STDOUT_FILENO, F_GETFL);
  hold_standard_descriptors();
  return ::fcntl(STDOUT_FILENO, F_GETFL) == before ? 0 : 1;
}

int low_descriptor_moved() {
  ::close(STDOUT_FILENO);
  // Opened without O_CLOEXEC, so that the flag found on the copy can only come from the move. The
  // number is 1 only while descriptor 0 is open.
  const int low = ::open("/dev/null", O_RDONLY);
  if (low != STDOUT_FILENO) return 1;
  const FileDescriptor moved = above_standard_descriptors(FileDescriptor(low));
  if (moved.get() <= STDERR_FILENO) return 2;
  if ((::fcntl(moved.get(), F_GETFD) & FD_CLOEXEC) == 0) return 3;
  return ::fcntl(STDOUT_FILENO, F_GETFD) == -1 ? 0 : 4;
}

TEST(HoldStandardDescriptors, AClosedStreamIsHeldSoThatItsNumberIsNotTaken) {
  EXPECT_EXIT(std::_Exit(closed_then_held({STDOUT_FILENO})), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::_Exit(closed_then_held({STDERR_FILENO})), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::_Exit(closed_then_held({STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})),
              ::testing::ExitedWithCode(0), "");
}

TEST(HoldStandardDescriptors, AnOpenStreamIsLeftAsItIs) {
  EXPECT_EXIT(std::_Exit(open_left_as_it_is()), ::testing::ExitedWithCode(0), "");
}

TEST(AboveStandardDescriptors, MovesADescriptorBelowThreeAndKeepsOthers) {
  EXPECT_EXIT(std::_Exit(low_descriptor_moved()), ::testing::ExitedWithCode(0), "");
  FileDescriptor high(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // Read before the move, which gives the descriptor away.
  const int number = high.get();
  ASSERT_GT(number, STDERR_FILENO);
  EXPECT_EQ(above_standard_descriptors(std::move(high)).get(), number);
}

}  // namespace
}  // namespace dovi
