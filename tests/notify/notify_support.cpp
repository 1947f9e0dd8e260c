/*
 * Runs helper programs for the notify tests, either to their end with the output captured or in
 * the background, and builds a private D-Bus session bus out of them. Both ways go through one
 * posix_spawn wrapper and one wait helper. The bus keeps its socket, configuration and logs in one
 * temporary directory: the daemon starts first, prints its address, and that address is passed to
 * the notification service and to short client runs. Teardown goes the other way, service, daemon,
 * then files. The text helpers at the end prepare logs for comparison.
 */
#include "notify_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace notify_test {
namespace {

// The pointers lead into the caller's strings, so that vector must stay alive and unchanged while
// the result is used. The closing null is the end mark that posix_spawn needs for argv and envp.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> env_strings(const Env& env) {
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Reads errno, so call it before anything else can change that value.
[[noreturn]] void fail_errno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

pid_t spawn(const std::vector<std::string>& argv, const Env& env,
            posix_spawn_file_actions_t* actions) {
  std::vector<std::string> a = argv, e = env_strings(env);
  auto av = c_strings(a), ev = c_strings(e);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] has to be a path. It returns its error number
  // instead of setting errno, which is why the number is copied there for fail_errno.
  const int rc = posix_spawn(&pid, av[0], actions, nullptr, av.data(), ev.data());
  if (rc != 0) {
    errno = rc;
    fail_errno("spawn " + argv[0]);
  }
  return pid;
}

int wait_status(pid_t pid) {
  int ws = 0;
  // A signal can interrupt the wait before the child has ended, so EINTR means try again.
  while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

}  // namespace

Captured capture(const std::vector<std::string>& argv, const Env& env) {
  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies that adddup2 makes on
  // 1 and 2 stay open there.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) fail_errno("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const pid_t pid = spawn(argv, env, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);

  Captured c;
  // Both pipes are drained before the wait, because a child that fills a pipe nobody reads would
  // block and never exit. The write ends closed above let end of file arrive.
  e2e::read_to_end(out[0], err[0], c.out, c.err, std::nullopt);
  c.status = wait_status(pid);
  return c;
}

std::optional<std::string> missing_program(const std::vector<std::string>& paths) {
  for (const auto& p : paths)
    if (::access(p.c_str(), X_OK) != 0) return p;
  return std::nullopt;
}

Background::Background(const std::vector<std::string>& argv, const Env& env, int stdout_fd,
                       const std::string& stderr_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  // Appending keeps the earlier messages when a restarted program is given the same log.
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  pid_ = spawn(argv, env, &actions);
  posix_spawn_file_actions_destroy(&actions);
}

Background::~Background() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    wait_status(pid_);
  }
}

bool Background::running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

PrivateSessionBus::PrivateSessionBus() {
  std::string tmpl = "/tmp/dovi-bus-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) fail_errno("mkdtemp");
  dir_ = tmpl;
  ::chmod(dir_.c_str(), 0755);  // runs as other uids reach the socket too
  const std::string config = dir_ + "/bus.conf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the daemon reads it.
  std::ofstream(config)
      << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)"
      << dir_ << R"(/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  start_daemon();
}

void PrivateSessionBus::start_daemon() {
  const std::string config = dir_ + "/bus.conf";
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) fail_errno("pipe");
  // Descriptor 1 is the pipe here, so the address arrives as one line. If the daemon exits without
  // printing it, the read below meets end of file and the line stays empty.
  daemon_.emplace(std::vector<std::string>{kDbusDaemon, "--nofork", "--config-file=" + config,
                                           "--print-address=1"},
                  Env{}, pipe_fds[1], dir_ + "/daemon.log");
  ::close(pipe_fds[1]);
  std::string line;
  char c;
  while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(pipe_fds[0]);
  if (line.empty()) throw std::runtime_error("dbus-daemon gave no address; see " + dir_);
  address_ = line;
}

void PrivateSessionBus::stop_notification_service() { service_.reset(); }

void PrivateSessionBus::restart() {
  service_.reset();
  daemon_.reset();
  ::unlink((dir_ + "/bus").c_str());
  start_daemon();
}

PrivateSessionBus::~PrivateSessionBus() {
  // Named explicitly because the service is a client of the bus and the directory can be removed
  // only once its files are gone.
  service_.reset();
  daemon_.reset();
  for (const char* f : {"/bus", "/bus.conf", "/daemon.log", "/service.log"})
    ::unlink((dir_ + f).c_str());
  ::rmdir(dir_.c_str());
}

void PrivateSessionBus::start_notification_service(const std::optional<std::string>& capabilities) {
  std::vector<std::string> argv{kDebianPython, "-m", "dbusmock", "--template",
                                "notification_daemon"};
  if (capabilities) {
    argv.push_back("--parameters");
    // For example "body actions" gives {"capabilities":"body actions"}.
    argv.push_back(nlohmann::json{{"capabilities", *capabilities}}.dump());
  }
  // emplace destroys a service that is already running, and so waits for its end, before the new
  // one starts.
  service_.emplace(argv, Env{{"DBUS_SESSION_BUS_ADDRESS", address_}}, -1, dir_ + "/service.log");
  const Captured waited = client("wait");
  if (waited.status != 0)
    throw std::runtime_error("notification service did not start: " + waited.err);
}

Captured PrivateSessionBus::client(const std::string& command) const {
  return capture({kDebianPython, NOTIFY_TEST_DIR "/bus_client.py", address_, command}, Env{});
}

nlohmann::json PrivateSessionBus::notify_calls() const {
  const Captured c = client("calls");
  if (c.status != 0) throw std::runtime_error("reading the recorded calls failed: " + c.err);
  return nlohmann::json::parse(c.out);
}

void PrivateSessionBus::clear_calls() const {
  const Captured c = client("clear");
  if (c.status != 0) throw std::runtime_error("clearing the recorded calls failed: " + c.err);
}

std::string standin_dir() { return STANDIN_DIR; }
std::string standin_without_error_free_dir() { return STANDIN_WITHOUT_ERROR_FREE_DIR; }
std::string real_libnotify() { return REAL_LIBNOTIFY; }

std::string name_addresses(const std::string& text) {
  auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  std::map<std::string, std::string> names;
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "0x") == 0 && i + 2 < text.size() && is_hex(text[i + 2])) {
      std::size_t end = i + 2;
      while (end < text.size() && is_hex(text[end])) ++end;
      auto [pos, fresh] = names.try_emplace(text.substr(i, end - i), "");
      // The size already counts the new entry, so the first address gets A: "0x1f 0x2a 0x1f"
      // becomes "<A> <B> <A>".
      if (fresh) pos->second = std::string("<") + static_cast<char>('A' + names.size() - 1) + ">";
      out += pos->second;
      i = end;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Empty lines in the middle are kept, but a final line feed adds none: "a\n\nb\n" gives "a", ""
// and "b", and an empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

}  // namespace notify_test
