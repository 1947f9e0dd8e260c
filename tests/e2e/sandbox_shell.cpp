/*
 * Keeps one bash alive inside the sandbox and drives it over pipes: commands go to its standard
 * input, answers come from its standard output, and a background program's lines come through
 * descriptor 3. sh() waits for a command and its status, while start() returns at once and leaves
 * the output to the line readers. answers_ and lines_ hold bytes read but not yet consumed, so
 * they carry over between calls. Call start() once per shell, since it closes the shell's
 * descriptor 3, and wait_program() after it.
 */
#include "sandbox_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

// Ends each answer of the shell: a record separator, the status, a line feed.
constexpr char kAnswerEnd = '\036';

[[noreturn]] void fail_errno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Closes the quotes around each single quote: it's becomes 'it'\''s'.
std::string quoted(const std::string& word) {
  std::string q = "'";
  for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

SandboxShell::SandboxShell(Sandbox& sb) : sb_(sb) {
  int commands[2], answers[2], lines[2];
  if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0 ||
      ::pipe2(lines, O_CLOEXEC) != 0)
    fail_errno("pipe");
  std::vector<std::string> argv_s = {
      "bash", DOVI_SANDBOX_SCRIPT, sb.root() + "/upper", "/bin/bash", "--norc", "--noprofile",
      "-s"};
  std::vector<std::string> env_s = {"HOME=" + sb.home(), "XDG_CACHE_HOME=" + sb.cache_home(),
                                    "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                    "DOVI=" + default_program()};
  std::vector<char*> argv, envp;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) fail_errno("fork");
  if (pid_ == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // The copies made by dup2 survive the exec while the original pipe ends close. Descriptor 3 is
    // the one start() hands to the program.
    if (::dup2(commands[0], 0) < 0 || ::dup2(answers[1], 1) < 0 || ::dup2(lines[1], 3) < 0)
      ::_exit(125);
    ::execve("/bin/bash", argv.data(), envp.data());
    ::_exit(125);
  }
  ::close(commands[0]);
  ::close(answers[1]);
  ::close(lines[1]);
  command_fd_ = commands[1];
  answer_fd_ = answers[0];
  lines_fd_ = lines[0];
  // Waits until bash really answers; if the script fails, the answer pipe ends and the status is
  // -1.
  const Result ready = sh("true");
  if (ready.status != 0) throw std::runtime_error("the sandbox shell did not start: " + ready.out);
}

SandboxShell::~SandboxShell() {
  // The SIGKILL below reaches only pid_, so a program still in the background is killed through
  // the shell first, while the pipes are open.
  if (started_)
    (void)sh("kill -KILL $program 2>/dev/null; wait $program 2>/dev/null",
             std::chrono::seconds(10));
  for (const int fd : {command_fd_, answer_fd_, lines_fd_})
    if (fd >= 0) ::close(fd);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// Appends one chunk and returns, leaving the caller to look for a complete item. False means
// deadline, end of stream or error.
bool SandboxShell::read_more(int fd, std::string& buffer,
                             std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Truncation makes a deadline just passed count as 0, so a zero timeout still polls once and
    // picks up waiting data.
    if (left.count() < 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// The braces run the command in the shell itself, so variables, directory and descriptors last
// into later calls. Its input is /dev/null, or it could swallow the next commands, and descriptor
// 3 is closed so that it cannot hold the program's pipe open. "echo hi" answers "hi\n", the
// separator, then "0\n". Status -1 means no complete answer came.
SandboxShell::Result SandboxShell::sh(const std::string& command, std::chrono::seconds timeout) {
  const std::string text = "{\n" + command + "\n} 3>&- </dev/null; printf '\\036%d\\n' $?\n";
  if (::write(command_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return {"cannot write to the shell", -1};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::size_t end = answers_.find(kAnswerEnd);
    if (end != std::string::npos) {
      // The status may arrive in a later chunk than the separator, so it is parsed only once its
      // line feed is there.
      const std::size_t line_end = answers_.find('\n', end);
      if (line_end != std::string::npos) {
        Result result{answers_.substr(0, end),
                      std::stoi(answers_.substr(end + 1, line_end - end - 1))};
        answers_.erase(0, line_end + 1);
        return result;
      }
    }
    if (!read_more(answer_fd_, answers_, deadline)) return {answers_, -1};
  }
}

// The redirections bind to the last command of the text: with "a; b" only b would write to the
// pipe. $program keeps the process id for wait_program() and the destructor.
void SandboxShell::start(const std::string& command) {
  // The program gets the pipe as its standard output; the shell then closes
  // its own copy, so that the pipe ends when the program does.
  const std::string err = quoted(sb_.path("program.err"));
  const std::string text = command + " >&3 2>" + err + " </dev/null & program=$!; exec 3>&-\n";
  if (::write(command_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot write to the shell");
  started_ = true;
}

// Looks in the buffer first, so lines already read are still delivered after close_reader(). A
// tail without a line feed stays buffered.
std::optional<std::string> SandboxShell::next_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::size_t end = lines_.find('\n');
    if (end != std::string::npos) {
      std::string line = lines_.substr(0, end);
      lines_.erase(0, end + 1);
      return line;
    }
    if (lines_fd_ < 0 || !read_more(lines_fd_, lines_, deadline)) return std::nullopt;
  }
}

// The wait starts afresh with each line, so the total can exceed `quiet`.
std::vector<std::string> SandboxShell::lines_until_quiet(std::chrono::milliseconds quiet) {
  std::vector<std::string> lines;
  while (auto line = next_line(quiet)) lines.push_back(std::move(*line));
  return lines;
}

bool SandboxShell::output_ends_within(std::chrono::milliseconds timeout) {
  if (lines_fd_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    pollfd p{lines_fd_, POLLIN, 0};
    // A timeout or interruption goes back to the deadline check, which decides.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(lines_fd_, chunk, sizeof chunk);
    if (n == 0) return true;
    // Kept so that next_line() can still return what was read while waiting for the end.
    if (n > 0) lines_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Only asks how much the pipe holds; reading would make room and let a blocked program go on.
bool SandboxShell::output_fills_within(std::chrono::milliseconds timeout) {
  if (lines_fd_ < 0) return false;
  const int capacity = ::fcntl(lines_fd_, F_GETPIPE_SZ);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int held = 0;
    if (::ioctl(lines_fd_, FIONREAD, &held) != 0) return false;
    if (held >= capacity) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Opening the fifo for both directions does not block and gives it a reader that never reads. dd
// offers 4096000 bytes and fails once the fifo is full, hence the "true". The path enters the
// shell unquoted, so it must hold no special characters.
bool SandboxShell::hold_full_fifo(const std::string& path) {
  return sh("mkfifo " + path + " && exec 4<>" + path).status == 0 &&
         sh("dd if=/dev/zero of=" + path + " oflag=nonblock bs=4096 count=1000 2>/dev/null; true")
                 .status == 0;
}

// With the read end gone, the program's next write raises SIGPIPE.
void SandboxShell::close_reader() {
  if (lines_fd_ >= 0) ::close(lines_fd_);
  lines_fd_ = -1;
}

// bash reports death by a signal as 128 plus its number, so SIGPIPE (13) gives 141. Clearing
// started_ stops the destructor from killing an id already reaped.
int SandboxShell::wait_program() {
  const Result r = sh("wait $program");
  started_ = false;
  return r.status;
}

std::string SandboxShell::program_stderr() const {
  return read_file(sb_.path("program.err")).value_or("");
}

}  // namespace e2e
