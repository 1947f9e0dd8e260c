// The notify mode against a notification service that never answers Notify:
// the run ends with libnotify's own time-out error instead of hanging.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/sandbox.h"
#include "notify_support.h"

namespace {

using notify_test::Env;

class NotifyUnanswered : public e2e::SandboxTest {};

TEST_F(NotifyUnanswered, ShowEndsWithTheTimeoutError) {
  NOTIFY_REQUIRE_PROGRAMS(notify_test::kDbusDaemon, notify_test::kDebianPython);
  notify_test::PrivateSessionBus bus;
  const std::string calls = sb.path("calls");
  const int calls_fd = ::open(calls.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(calls_fd, 0);
  notify_test::Background service(
      {notify_test::kDebianPython, NOTIFY_TEST_DIR "/silent_service.py"},
      {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, calls_fd, sb.path("service.log"));
  ::close(calls_fd);
  const notify_test::Captured waited = notify_test::capture(
      {notify_test::kDebianPython, NOTIFY_TEST_DIR "/bus_client.py", bus.address(), "wait"}, {});
  ASSERT_EQ(waited.status, 0) << waited.err << e2e::read_file(sb.path("service.log")).value_or("");

  sb.file("/var/lib/pkg/db", "");
  sb.file("/etc/prt-get.conf", "prtdir /usr/ports/core\n");
  e2e::RunOptions request{.args = {"notify"}, .env = sb.env()};
  request.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  request.timeout_seconds = 120;  // GDBus gives up on a call after 25 seconds
  const e2e::RunResult r = run(request);

  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(r.exited_with(1)) << r.describe();
  EXPECT_EQ(r.out, "");
  const auto lines = notify_test::lines_of(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.describe();
  EXPECT_EQ(lines[0], "Failed to show notification: Timeout was reached");
  EXPECT_EQ(notify_test::name_addresses(lines[1]), "Error: GError(<A>)") << lines[1];
  EXPECT_EQ(r.err.back(), '\n');
  // The one call left waiting was the tool's Notify.
  EXPECT_EQ(e2e::read_file(calls), "Notify\tdovi\tPort Updates\n");
  EXPECT_TRUE(service.running());
}

}  // namespace
