// `dovi watch --notify` end to end: the session recipe of
// docs/status-bars.md run in the sandbox against the real libnotify and a
// notification service on a private session bus, while a shell in the same
// namespace changes the Pkgfiles.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/crux_fixture.h"
#include "e2e/sandbox_shell.h"
#include "notify_support.h"

namespace {

using namespace std::chrono_literals;
using e2e::kHeader;
using e2e::row;

// A change is worked off within this (a short quiet period, at most two
// seconds of a burst); no call within it counts as none.
constexpr auto kSettled = 1500ms;
// The most a notification may take to reach the service.
constexpr auto kShowTimeout = 10s;

// The recipe `name` of docs/status-bars.md: the fenced block after its
// marker.
std::string recipe(const std::string& name) {
  std::ifstream in(DOVI_SOURCE_DIR "/docs/status-bars.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  const std::size_t marker = s.find("<!-- recipe: " + name + " -->\n```");
  if (marker == std::string::npos) return {};
  const std::size_t start = s.find('\n', s.find("```", marker)) + 1;
  const std::size_t end = s.find("```\n", start);
  return end == std::string::npos ? std::string() : s.substr(start, end - start);
}

// Fills the pipe on descriptor 2 to the last byte, the descriptor left
// blocking as it was.
constexpr const char* kFillStderr = R"(import fcntl, os, stat
assert stat.S_ISFIFO(os.fstat(2).st_mode), "standard error is no pipe"
flags = fcntl.fcntl(2, fcntl.F_GETFL)
fcntl.fcntl(2, fcntl.F_SETFL, flags | os.O_NONBLOCK)
for size in (4096, 1):
    try:
        while True:
            os.write(2, b"x" * size)
    except BlockingIOError:
        pass
fcntl.fcntl(2, fcntl.F_SETFL, flags)
)";

// bash and vim differ from their ports; zsh is at its port's version.
class WatchNotify : public e2e::SandboxTest {
 protected:
  void SetUp() override {
    e2e::SandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    NOTIFY_REQUIRE_PROGRAMS(notify_test::kDbusDaemon, notify_test::kDebianPython);
    sb.file("/etc/prt-get.conf", e2e::conf_text({"/usr/ports/core"}));
    e2e::port(sb, "/usr/ports/core", "bash", "5.2.22", "1");
    e2e::port(sb, "/usr/ports/core", "vim", "9.1.0", "1");
    e2e::port(sb, "/usr/ports/core", "zsh", "5.9", "1");
    e2e::database(sb, {{"bash", "5.2.21-1"}, {"vim", "9.0.2-1"}, {"zsh", "5.9-1"}});
    bus_.emplace();
    shell_.emplace(sb);
  }

  // Starts the recipe's command, as the session's autostart runs it, with
  // `dovi` on PATH and the private bus (or the one at `address`) as the
  // session bus; with `stderr_full`, its standard error is a pipe that is
  // full and never read; with `stdout_closed`, its standard output is
  // closed.
  void start_recipe(std::optional<std::string> address = std::nullopt, bool stderr_full = false,
                    bool stdout_closed = false) {
    if (!address) address = bus_->address();
    const std::string line = recipe("notify-xinitrc");
    ASSERT_EQ(line, "dovi watch --notify &\n") << "the recipe changed; adapt the test";
    const std::string bin = sb.mkdir(sb.path("recipe-bin"));
    if (!e2e::exists(bin + "/dovi")) {
      ASSERT_EQ(::symlink(e2e::default_program().c_str(), (bin + "/dovi").c_str()), 0);
    }
    const std::string command = "env --default-signal=INT,TERM,HUP PATH=" + bin +
                                ":$PATH DBUS_SESSION_BUS_ADDRESS=" + *address + " " +
                                line.substr(0, line.size() - 3);
    if (stdout_closed) {
      shell_->start("{ exec >&-; exec " + command + "; }");
      return;
    }
    if (!stderr_full) {
      shell_->start(command);
      return;
    }
    // The shell holds the only read end, which goes with it.
    const std::string fill = sb.path("fill_stderr.py"), fifo = sb.path("stderr.fifo");
    e2e::write_file(fill, kFillStderr);
    sh("rm -f " + fifo + " && mkfifo " + fifo + " && exec 7<>" + fifo);
    shell_->start("{ exec 2>" + fifo + " 7>&-; " + std::string(notify_test::kDebianPython) + " " +
                  fill + " && exec " + command + "; }");
  }

  void sh(const std::string& command) {
    const auto r = shell_->sh(command);
    ASSERT_EQ(r.status, 0) << command << ": " << r.out;
  }

  // Sets the port of `name` to `version`-1, as an editor saves.
  void set_port(const std::string& name, const std::string& version) {
    sh("printf 'version=" + version + "\\nrelease=1\\n' > /usr/ports/core/" + name +
       "/Pkgfile.new && mv /usr/ports/core/" + name + "/Pkgfile.new /usr/ports/core/" + name +
       "/Pkgfile");
  }

  // The recorded Notify calls, once there are `count` of them (or the time
  // is up).
  nlohmann::json calls_once(std::size_t count, std::chrono::milliseconds timeout = kShowTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    nlohmann::json calls = bus_->notify_calls();
    while (calls.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      calls = bus_->notify_calls();
    }
    return calls;
  }

  // What `dovi notify` shows now on the same service: its body.
  std::string notify_body() {
    bus_->clear_calls();
    const auto r = shell_->sh("DBUS_SESSION_BUS_ADDRESS=" + bus_->address() + " $DOVI notify");
    EXPECT_EQ(r.status, 0) << r.out;
    const nlohmann::json calls = bus_->notify_calls();
    bus_->clear_calls();
    return calls.size() == 1 ? calls[0]["body"].get<std::string>() : "(no notification)";
  }

  // SIGTERM ends the mode with status 0 and nothing more on standard
  // error; nothing was written to standard output.
  void expect_ends_on_term() {
    const std::string err = shell_->program_stderr();
    sh("kill -TERM $program");
    EXPECT_TRUE(shell_->output_ends_within(2s));
    EXPECT_EQ(shell_->wait_program(), 0);
    EXPECT_EQ(shell_->next_line(0ms), std::nullopt);
    EXPECT_EQ(shell_->program_stderr(), err);
  }

  // Whether `done` came true within `timeout`, asked every 50 ms.
  template <typename Done>
  static bool within(std::chrono::milliseconds timeout, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // The lines of a file a helper writes, 0 while it does not exist.
  static std::size_t lines_in(const std::string& path) {
    return notify_test::lines_of(e2e::read_file(path).value_or("")).size();
  }

  // The resident memory of the program, in KiB.
  long resident_kib() {
    const auto r =
        shell_->sh("sed -n 's/^VmRSS:[^0-9]*\\([0-9]*\\).*/\\1/p' /proc/$program/status");
    EXPECT_EQ(r.status, 0);
    return std::stol("0" + r.out);
  }

  // Starts silent_service.py on the bus, its Notify calls written to
  // `calls`, and waits until it owns the name.
  void start_silent_service(std::optional<notify_test::Background>& service,
                            const std::string& calls) {
    const int calls_fd = ::open(calls.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(calls_fd, 0);
    service.emplace(
        std::vector<std::string>{notify_test::kDebianPython, NOTIFY_TEST_DIR "/silent_service.py"},
        notify_test::Env{{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}}, calls_fd,
        sb.path("silent.log"));
    ::close(calls_fd);
    const notify_test::Captured waited = notify_test::capture(
        {notify_test::kDebianPython, NOTIFY_TEST_DIR "/bus_client.py", bus_->address(), "wait"},
        {});
    ASSERT_EQ(waited.status, 0) << waited.err;
  }

  // A fresh shell, and the fixture as SetUp left it, for the next case.
  void next_case() {
    shell_.emplace(sb);
    set_port("zsh", "5.9");
  }

  std::optional<notify_test::PrivateSessionBus> bus_;
  std::optional<e2e::SandboxShell> shell_;
};

std::string body(const std::string& report) { return report.substr(0, report.size() - 1); }

TEST_F(WatchNotify, ShowsTheReportAtStartAndReplacesItOnlyWhenAPackageIsGained) {
  bus_->start_notification_service("body");
  start_recipe();
  const std::string start_report =
      kHeader + row("bash", "5.2.21-1", "5.2.22-1") + row("vim", "9.0.2-1", "9.1.0-1");
  nlohmann::json calls = calls_once(1);
  ASSERT_EQ(calls.size(), 1u) << calls.dump() << shell_->program_stderr();
  EXPECT_EQ(calls[0]["app_name"], "dovi");
  EXPECT_EQ(calls[0]["replaces_id"], 0);
  EXPECT_EQ(calls[0]["summary"], "Port Updates");
  EXPECT_EQ(calls[0]["body"], body(start_report));
  EXPECT_EQ(calls[0]["expire_timeout"], 5000);
  EXPECT_EQ(calls[0]["body"], notify_body());

  // A change that leaves the report as it is, one that takes a package
  // away, and its return, which the first notification listed.
  sh("printf '# a comment\\n' >> /usr/ports/core/zsh/Pkgfile");
  set_port("vim", "9.0.2");
  std::this_thread::sleep_for(kSettled);
  set_port("vim", "9.1.0");
  std::this_thread::sleep_for(kSettled);
  EXPECT_EQ(bus_->notify_calls().size(), 0u) << bus_->notify_calls().dump();

  // zsh is gained: the whole report, in place of the first notification.
  set_port("zsh", "5.9.1");
  calls = calls_once(1);
  ASSERT_EQ(calls.size(), 1u) << calls.dump();
  EXPECT_EQ(calls[0]["replaces_id"], 1);  // the id the service gave the first
  EXPECT_EQ(calls[0]["body"], body(start_report + row("zsh", "5.9-1", "5.9.1-1")));
  EXPECT_EQ(calls[0]["body"], notify_body());
  EXPECT_EQ(shell_->program_stderr(), "");
  expect_ends_on_term();
}

// It writes no line, so a closed standard output changes nothing.
TEST_F(WatchNotify, RunsAsUsualWithAClosedStandardOutput) {
  bus_->start_notification_service("body");
  start_recipe(std::nullopt, false, true);
  const std::string start_report =
      kHeader + row("bash", "5.2.21-1", "5.2.22-1") + row("vim", "9.0.2-1", "9.1.0-1");
  nlohmann::json calls = calls_once(1);
  ASSERT_EQ(calls.size(), 1u) << calls.dump() << shell_->program_stderr();
  EXPECT_EQ(calls[0]["body"], body(start_report));
  bus_->clear_calls();
  set_port("zsh", "5.9.1");
  calls = calls_once(1);
  ASSERT_EQ(calls.size(), 1u) << calls.dump() << shell_->program_stderr();
  EXPECT_EQ(calls[0]["body"], body(start_report + row("zsh", "5.9-1", "5.9.1-1")));
  EXPECT_EQ(shell_->program_stderr(), "");
  expect_ends_on_term();
}

TEST_F(WatchNotify, AnEmptyReportShowsNothingUntilAPackageAppears) {
  bus_->start_notification_service();  // with body-markup: the body is escaped
  set_port("bash", "5.2.21");
  set_port("vim", "9.0.2");
  start_recipe();
  std::this_thread::sleep_for(kSettled);
  EXPECT_EQ(bus_->notify_calls().size(), 0u);
  sh("printf 'version=9.1&<b>\\nrelease=1\\n' > /usr/ports/core/vim/Pkgfile");
  const nlohmann::json calls = calls_once(1);
  ASSERT_EQ(calls.size(), 1u) << calls.dump() << shell_->program_stderr();
  EXPECT_EQ(calls[0]["replaces_id"], 0);
  EXPECT_EQ(calls[0]["body"],
            "Port                 Version         Available      \n"
            "vim                  9.0.2-1         9.1&amp;&lt;b&gt;-1      ");
  EXPECT_EQ(calls[0]["body"], notify_body());
  expect_ends_on_term();
}

// No service on the bus: the failure is said once, the watch goes on, and
// the next change that would show a notification uses a service started
// since.
TEST_F(WatchNotify, AnUnreachableServiceIsSaidOnceAndALaterOneIsUsed) {
  start_recipe();
  const std::string failure = "Failed to show notification: ";
  for (int i = 0; i < 100 && shell_->program_stderr().empty(); ++i)
    std::this_thread::sleep_for(100ms);
  const std::string said = shell_->program_stderr();
  EXPECT_EQ(said.rfind(failure, 0), 0u) << said;
  EXPECT_GT(said.size(), failure.size() + 1) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;  // one line
  EXPECT_NE(said.find("org.freedesktop.Notifications"), std::string::npos) << said;

  // A gained package while the service is still missing: tried, not said.
  set_port("zsh", "5.9.1");
  std::this_thread::sleep_for(kSettled);
  EXPECT_EQ(shell_->program_stderr(), said);

  bus_->start_notification_service("body");
  set_port("zsh", "5.9.2");
  const nlohmann::json calls = calls_once(1);
  ASSERT_EQ(calls.size(), 1u) << calls.dump() << shell_->program_stderr();
  EXPECT_EQ(calls[0]["replaces_id"], 0);
  EXPECT_EQ(calls[0]["body"],
            body(kHeader + row("bash", "5.2.21-1", "5.2.22-1") + row("vim", "9.0.2-1", "9.1.0-1") +
                 row("zsh", "5.9-1", "5.9.2-1")));
  EXPECT_EQ(shell_->program_stderr(), said);
  expect_ends_on_term();
}

TEST_F(WatchNotify, EndsWithStatusZeroOnEachEndSignal) {
  bus_->start_notification_service("body");
  for (const char* signal : {"INT", "HUP"}) {
    SCOPED_TRACE(signal);
    bus_->clear_calls();
    start_recipe();
    ASSERT_EQ(calls_once(1).size(), 1u) << shell_->program_stderr();
    sh(std::string("kill -") + signal + " $program");
    EXPECT_EQ(shell_->wait_program(), 0);
    shell_.emplace(sb);
  }
}

// What a real library cannot be made to do, through the stand-in: an
// initialisation that fails ends the mode as in notify mode, before
// anything is read or created; a library that says it is no longer
// initialised when a show is due stops it with status 101.
TEST_F(WatchNotify, LibnotifyFailuresEndItAsInNotifyMode) {
  struct Case {
    const char* behaviour;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"init-fails", 1,
       "Failed to initialize libnotify: Failed to initialize libnotify\n"
       "Error: \"Failed to initialize libnotify\"\n"},
      {"not-initted", 101, "libnotify is not initialised before showing the notification\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    e2e::RunOptions request{.args = {"watch", "--notify"}, .env = sb.env()};
    request.env["XDG_CACHE_HOME"] = sb.path(std::string("cache-") + c.behaviour);
    request.env["LD_LIBRARY_PATH"] = notify_test::standin_dir();
    request.env["NOTIFY_STANDIN"] = c.behaviour;
    request.timeout_seconds = e2e::kHangGuardSeconds;
    const e2e::RunResult r = run(request);
    EXPECT_TRUE(r.exited_with(c.status)) << r.describe();
    EXPECT_EQ(r.out, "");
    std::string tool;  // the tool's own lines, without the stand-in's log
    for (const std::string& line : notify_test::lines_of(r.err))
      if (line.rfind("standin: ", 0) != 0) tool += line + "\n";
    EXPECT_EQ(tool, c.err);
    EXPECT_EQ(e2e::exists(request.env["XDG_CACHE_HOME"]), c.status != 1);
  }
}

// A server that owns the name but never answers Notify, and a bus that
// takes the connection but never answers it: the show fails once its time
// is up, well before GDBus's own 25 s, with one line; the next change tries
// again, not said again; and SIGTERM ends the mode at once while that show
// is in flight.
TEST_F(WatchNotify, AShowNeverAnsweredFailsInTimeAndAnEndSignalStillEndsIt) {
  for (const bool mute_bus : {false, true}) {
    SCOPED_TRACE(mute_bus ? "a bus that never answers" : "a server that never answers");
    // What the helper saw: the Notify calls, or the connections taken.
    const std::string tries = sb.path(mute_bus ? "connections" : "calls");
    std::optional<notify_test::Background> helper;
    std::string address = bus_->address();
    if (mute_bus) {
      const std::string socket = sb.path("mute-bus");
      const int tries_fd = ::open(tries.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(tries_fd, 0);
      helper.emplace(std::vector<std::string>{notify_test::kDebianPython,
                                              NOTIFY_TEST_DIR "/mute_bus.py", socket},
                     notify_test::Env{}, tries_fd, sb.path("mute-bus.log"));
      ::close(tries_fd);
      ASSERT_TRUE(within(10s, [&] { return e2e::exists(socket); }));
      address = "unix:path=" + socket;
    } else {
      start_silent_service(helper, tries);
      if (HasFatalFailure()) return;
    }

    start_recipe(address);
    EXPECT_TRUE(within(10s, [&] { return lines_in(tries) == 1; })) << lines_in(tries);
    EXPECT_TRUE(within(15s, [&] { return !shell_->program_stderr().empty(); }));
    std::this_thread::sleep_for(kSettled);
    const std::string said = shell_->program_stderr();
    EXPECT_EQ(said, "Failed to show notification: Timeout was reached\n");

    set_port("zsh", "5.9.1");
    EXPECT_TRUE(within(10s, [&] { return lines_in(tries) == 2; })) << lines_in(tries);
    sh("kill -TERM $program");
    EXPECT_TRUE(shell_->output_ends_within(1s));
    EXPECT_EQ(shell_->wait_program(), 0);
    EXPECT_EQ(shell_->program_stderr(), said);
    next_case();
  }
}

// Standard error a full pipe that is never read, and no service on the
// bus: the failure line waits beside the end signals, so SIGTERM still ends
// the mode at once.
TEST_F(WatchNotify, AFailureLineThatCannotBeWrittenLetsAnEndSignalEndIt) {
  start_recipe(std::nullopt, true);
  std::this_thread::sleep_for(kSettled);  // the show has failed by now
  sh("kill -TERM $program");
  EXPECT_TRUE(shell_->output_ends_within(1s));
  EXPECT_EQ(shell_->wait_program(), 0);
}

// A notification server that restarted, and a session bus that came back
// at the same address: the next show reaches the new one, and nothing is
// said.
TEST_F(WatchNotify, ARestartedServerOrBusIsUsedAtTheNextShow) {
  for (const bool bus_restarts : {false, true}) {
    SCOPED_TRACE(bus_restarts ? "the bus restarted" : "the server restarted");
    bus_->start_notification_service("body");
    start_recipe();
    ASSERT_EQ(calls_once(1).size(), 1u) << shell_->program_stderr();
    if (bus_restarts) {
      bus_->restart();
    } else {
      bus_->stop_notification_service();
    }
    bus_->start_notification_service("body");

    set_port("zsh", "5.9.1");
    const nlohmann::json calls = calls_once(1);
    ASSERT_EQ(calls.size(), 1u) << calls.dump() << shell_->program_stderr();
    EXPECT_EQ(calls[0]["body"],
              body(kHeader + row("bash", "5.2.21-1", "5.2.22-1") +
                   row("vim", "9.0.2-1", "9.1.0-1") + row("zsh", "5.9-1", "5.9.1-1")));
    EXPECT_EQ(shell_->program_stderr(), "");
    expect_ends_on_term();
    next_case();
  }
}

// A server that sends NotificationClosed for every notification closed in
// the session, to everyone and to the watch itself: 50,000 of each leave
// the watch's memory as it was.
TEST_F(WatchNotify, NotificationClosedSignalsLeaveItsMemoryAsItWas) {
  const std::string calls = sb.path("calls");
  std::optional<notify_test::Background> service;
  start_silent_service(service, calls);
  if (HasFatalFailure()) return;
  start_recipe();
  // The Notify the signals go back to.
  ASSERT_TRUE(within(10s, [&] { return lines_in(calls) == 1; }));
  const long before = resident_kib();
  const notify_test::Captured flooded =
      notify_test::capture({notify_test::kDebianPython, NOTIFY_TEST_DIR "/bus_client.py",
                            bus_->address(), "flood", "50000"},
                           {});
  ASSERT_EQ(flooded.status, 0) << flooded.err;
  std::this_thread::sleep_for(2s);  // the bus hands on what it still holds
  const long after = resident_kib();
  RecordProperty("resident_kib_growth", std::to_string(after - before));
#ifndef DOVI_SANITIZED_BINARY
  // 1.9 KB a signal kept would be some 190 MB.
  EXPECT_LT(after - before, 16 * 1024) << before << " KiB, then " << after << " KiB";
#endif
  // The show that the server left waiting fails in its time, and the
  // watch goes on until SIGTERM.
  EXPECT_TRUE(within(15s, [&] { return !shell_->program_stderr().empty(); }));
  std::this_thread::sleep_for(kSettled);
  EXPECT_EQ(shell_->program_stderr(), "Failed to show notification: Timeout was reached\n");
  expect_ends_on_term();
}

}  // namespace
