#include "util/output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace dovi {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    read_end = fds[0];
    write_end = fds[1];
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    close_read();
    close_write();
  }
  void close_read() {
    if (read_end >= 0) ::close(read_end);
    read_end = -1;
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
  // The pipe holds one page from now on.
  void hold_one_page() { EXPECT_EQ(::fcntl(write_end, F_SETPIPE_SZ, 4096), 4096); }
  int read_end = -1, write_end = -1;
};

// A reader that stopped reading holds neither a text that fits nothing nor
// one larger than the pipe, once the stop descriptor is readable; both
// with the descriptor blocking, as a parent leaves it. The write runs
// aside, so that a write that blocks shows as a timeout; closing the
// reader then frees it.
TEST(WriteAllPolled, AStopDescriptorEndsAWriteThatWaitsForAStalledReader) {
  ::signal(SIGPIPE, SIG_IGN);
  for (const std::size_t size : {std::size_t{10}, std::size_t{100'000}}) {
    SCOPED_TRACE(size);
    Pipe out;
    out.hold_one_page();
    if (size <= 4096) {
      const std::string page(4096, 'x');  // fills it: nothing fits
      ASSERT_EQ(::write(out.write_end, page.data(), page.size()), 4096);
    }
    Pipe stop;
    const std::string text(size, 'a');
    auto written = std::async(std::launch::async,
                              [&] { return write_all_polled(out.write_end, text, stop.read_end); });
    EXPECT_EQ(written.wait_for(200ms), std::future_status::timeout);  // waiting for room
    ASSERT_EQ(::write(stop.write_end, "s", 1), 1);
    const bool ended = written.wait_for(5s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the write blocked";
    if (!ended) out.close_read();
    const auto result = written.get();
    ASSERT_TRUE(result.ok()) << result.error().display_text();
    EXPECT_EQ(result.value(), PolledWrite::kStopped);
  }
  ::signal(SIGPIPE, SIG_DFL);
}

// A non-blocking descriptor (its owner's choice) and a slow reader: EAGAIN
// only delays the text, which arrives whole.
TEST(WriteAllPolled, ANonBlockingDescriptorWaitsForASlowReader) {
  Pipe out;
  out.hold_one_page();
  ASSERT_EQ(::fcntl(out.write_end, F_SETFL, O_NONBLOCK), 0);
  std::string text;
  for (int i = 0; i < 20'000; ++i) text += std::to_string(i) + ",";
  std::string got;
  std::thread reader([&] {
    char chunk[1000];
    for (;;) {
      std::this_thread::sleep_for(1ms);
      const ssize_t n = ::read(out.read_end, chunk, sizeof chunk);
      if (n <= 0) return;
      got.append(chunk, static_cast<std::size_t>(n));
    }
  });
  const auto result = write_all_polled(out.write_end, text, -1);
  EXPECT_EQ(::fcntl(out.write_end, F_GETFL) & O_NONBLOCK, O_NONBLOCK);  // left as it was
  out.close_write();
  reader.join();
  ASSERT_TRUE(result.ok()) << result.error().display_text();
  EXPECT_EQ(result.value(), PolledWrite::kWritten);
  EXPECT_EQ(got, text);
}

// A reader that went away is EPIPE from poll() alone: no write is tried,
// so SIGPIPE at its default action does not end the process.
TEST(WriteAllPolled, AReaderGoneIsEpipeWithoutAWrite) {
  EXPECT_EXIT(
      {
        ::signal(SIGPIPE, SIG_DFL);
        Pipe out;
        out.close_read();
        const auto result = write_all_polled(out.write_end, "line\n", -1);
        std::_Exit(!result && result.error().step == PolledWriteError::Step::kWrite &&
                           result.error().error.code() == EPIPE
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
  Pipe out;
  const int closed = out.write_end;
  out.close_write();
  const auto result = write_all_polled(closed, "line\n", -1);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().step, PolledWriteError::Step::kWrite);
  EXPECT_EQ(result.error().error.code(), EBADF);
}

}  // namespace
}  // namespace dovi
