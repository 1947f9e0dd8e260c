/*
 * Builds a scratch tree of fixture files and runs a program in a child process through bash and
 * the sandbox script, which receives the tree's upper directory. The constructor makes the tree,
 * the fixture methods write below upper/ by way of the host file helpers, and run() forks, drains
 * the status, output and error pipes, then reaps the child. All paths hang off root_, which the
 * destructor deletes recursively. Failures in the test process surface as exceptions, while a
 * setup failure in the child comes back as setup_error in the RunResult.
 */
#include "sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace e2e {
namespace {

[[noreturn]] void fail_errno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// "/a/b" gives "/a"; "/a" and a name without a slash both give "/", where the recursion of
// make_parents stops.
std::string parent_of(const std::string& p) {
  const auto slash = p.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : p.substr(0, slash);
}

// mkdir -p; new directories get mode 0755.
void make_parents(const std::string& dir) {
  if (dir.empty() || dir == "/") return;
  struct stat st {};
  // lstat does not follow links, so a symlink to a directory is rejected here as not a directory.
  if (::lstat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) throw std::runtime_error(dir + " is not a directory");
    return;
  }
  make_parents(parent_of(dir));
  // EEXIST is no failure: the directory may have appeared since the lstat above.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) fail_errno("mkdir " + dir);
  ::chmod(dir.c_str(), 0755);  // independent of the umask
}

// Sets access and modification time to the same whole second. A symlink is stamped itself, not the
// file it points to.
void set_times(const std::string& host_path, std::int64_t seconds) {
  struct timespec ts[2];
  ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(seconds);
  ts[0].tv_nsec = ts[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, host_path.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0)
    fail_errno("utimensat " + host_path);
}

// rm -rf that also copes with directories left without permissions (overlay
// work directories, cases that chmod a directory to 0).
void remove_tree(const std::string& p) {
  struct stat st {};
  // With lstat a symlink is unlinked rather than followed, so nothing outside the tree is deleted.
  // A missing path is simply done.
  if (::lstat(p.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    ::chmod(p.c_str(), 0700);
    if (DIR* d = ::opendir(p.c_str())) {
      // The names are collected and the directory closed before recursing, so deep trees do not
      // hold a descriptor per level and no entry is deleted while readdir still walks the
      // directory.
      std::vector<std::string> names;
      while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      ::closedir(d);
      for (const auto& n : names) remove_tree(p + "/" + n);
    }
    ::rmdir(p.c_str());
  } else {
    ::unlink(p.c_str());
  }
}

// The first path component of an absolute target ("usr" for "/usr/ports").
std::string top_of(const std::string& target) {
  // Rejects "usr/x", "/" and "//usr"; the size test comes first because target[1] is read.
  if (target.size() < 2 || target[0] != '/' || target[1] == '/')
    throw std::invalid_argument("fixture path must be absolute: " + target);
  // For "/usr/ports" the slash is found at 4, so 3 characters from index 1 give "usr"; "/opt" has
  // no second slash and yields everything after the first.
  const auto slash = target.find('/', 1);
  return target.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
}

std::string base_temp_dir() {
  // The tree must not lie below an overlaid directory, or the program would
  // see it through the overlay and its writes would not persist.
  const char* t = std::getenv("TMPDIR");
  // An unset, empty or relative TMPDIR falls back to /tmp.
  std::string dir = t && *t == '/' ? t : "/tmp";
  for (const char* bad : {"/usr", "/etc", "/var", "/opt"}) {
    const std::string b = bad;
    // The slash is part of the prefix so that "/var/tmp" is turned away while "/variable" is
    // accepted.
    if (dir == b || dir.rfind(b + "/", 0) == 0) return "/tmp";
  }
  return dir;
}

}  // namespace

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// Empty when the build defines no DOVI_BINARY; run() then reports "no program to run" instead of
// forking.
std::string default_program() {
#ifdef DOVI_BINARY
  return DOVI_BINARY;
#else
  return {};
#endif
}

// A setup error hides everything else, since the other fields then say nothing about the program.
// A timeout is only a prefix: the killed child also has a signal, giving "timed out, killed by
// signal Killed; ...".
std::string RunResult::describe() const {
  std::string s;
  if (!setup_error.empty()) return "sandbox setup failed: " + setup_error;
  if (timed_out) s += "timed out, ";
  if (exited)
    s += "exit status " + std::to_string(status);
  else if (signal)
    s += std::string("killed by signal ") + ::strsignal(signal);
  else
    s += "no status";
  s += "; stdout=[" + out + "] stderr=[" + err + "]";
  return s;
}

// ---------------------------------------------------------------------------
// Host file helpers

bool read_to_end(int out_fd, int err_fd, std::string& out, std::string& err,
                 std::optional<std::chrono::steady_clock::time_point> deadline) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  bool in_time = true;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    int wait_ms = -1;
    // Recomputed every round so that steady output cannot push the deadline back. Less than a
    // millisecond left truncates to 0 and counts as expired.
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            *deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) {
        in_time = false;
        break;
      }
      wait_ms = static_cast<int>(left);
    }
    const int n = ::poll(fds, 2, wait_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_errno("poll");
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, including a hangup: read() first returns the bytes still
      // buffered and then 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        sinks[i]->append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll() ignores negative descriptors, so -1 retires this pipe, and the outer loop ends
        // when both are retired.
        fds[i].fd = -1;
      }
    }
  }
  // Only a timeout leaves descriptors open here; at a normal end both are already -1.
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  return in_time;
}

// An unopenable file gives nullopt, whereas an empty one gives an empty string.
std::optional<std::string> read_file(const std::string& host_path) {
  const int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string s;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return s;
}

// Creates missing parents and replaces an existing file's content. Mode and time are applied after
// the content, in that order.
void write_file(const std::string& host_path, std::string_view content, Attr attr) {
  make_parents(parent_of(host_path));
  const int fd = ::open(host_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail_errno("create " + host_path);
  size_t done = 0;
  // write() may accept fewer bytes than asked, so the loop continues from the count already
  // written.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      ::close(fd);
      fail_errno("write " + host_path);
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // The mode passed to open() is subject to the umask and has no effect on an existing file; chmod
  // gives the exact mode in both cases.
  if (::chmod(host_path.c_str(), attr.mode) != 0) fail_errno("chmod " + host_path);
  // Must follow the writes, which would move the modification time to the present.
  set_times(host_path, attr.mtime);
}

void set_mtime(const std::string& host_path, std::int64_t seconds) {
  set_times(host_path, seconds);
}

// True for a dangling symlink as well, since the link itself is what is looked up.
bool exists(const std::string& host_path) {
  struct stat st {};
  return ::lstat(host_path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------------------
// Sandbox

Sandbox::Sandbox() {
  std::string tmpl = base_temp_dir() + "/dovi-e2e-XXXXXX";
  // mkdtemp replaces the X characters in place, so tmpl holds the real name afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) fail_errno("mkdtemp " + tmpl);
  root_ = tmpl;
  ::chmod(root_.c_str(), 0755);  // other uids of a case must reach their dirs
  // upper() accepts these three without a host check, so they exist from the start even if a case
  // adds no fixture.
  for (const char* top : {"usr", "etc", "var"}) make_parents(root_ + "/upper/" + top);
  home_ = mkdir(root_ + "/home");
  cache_home_ = mkdir(root_ + "/cache");
}

Sandbox::~Sandbox() { remove_tree(root_); }

// Maps "/etc/prt-get.conf" to root_ + "/upper/etc/prt-get.conf" without creating anything. A
// top-level directory other than the usual three is checked on the host here, so a bad fixture
// path fails where it is named and not later in the run.
std::string Sandbox::upper(const std::string& target) const {
  const std::string top = top_of(target);
  if (top != "usr" && top != "etc" && top != "var") {
    struct stat st {};
    if (::stat(("/" + top).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      throw std::invalid_argument("cannot overlay /" + top + ": no such directory on the host");
  }
  return root_ + "/upper" + target;
}

void Sandbox::file(const std::string& target, std::string_view content, Attr attr) {
  write_file(upper(target), content, attr);
}

void Sandbox::dir(const std::string& target, DirAttr attr) { mkdir(upper(target), attr); }

// symlink() refuses an existing name, so a file or link already there is unlinked first. A
// directory in that place is not removed and makes the call throw.
void Sandbox::symlink(const std::string& target, const std::string& points_to, std::int64_t mtime) {
  const std::string p = upper(target);
  make_parents(parent_of(p));
  ::unlink(p.c_str());
  if (::symlink(points_to.c_str(), p.c_str()) != 0) fail_errno("symlink " + p);
  set_times(p, mtime);
}

void Sandbox::set_mtime(const std::string& target, std::int64_t seconds) {
  set_times(upper(target), seconds);
}

void Sandbox::remove(const std::string& target) { remove_tree(upper(target)); }

std::map<std::string, std::string> Sandbox::env() const {
  return {{"HOME", home_}, {"XDG_CACHE_HOME", cache_home_}};
}

// Also accepts an existing directory and applies the attributes again, which run() relies on when
// it reuses its bin and named directories. Creating an entry inside later moves the directory's
// time, so set the time again after filling it if a case depends on it.
std::string Sandbox::mkdir(const std::string& host_path, DirAttr attr) const {
  make_parents(parent_of(host_path));
  if (::mkdir(host_path.c_str(), 0700) != 0 && errno != EEXIST) fail_errno("mkdir " + host_path);
  // An id of -1 tells chown to leave that one alone, so giving only a uid keeps the group.
  if (attr.uid || attr.gid) {
    if (::chown(host_path.c_str(), attr.uid ? *attr.uid : static_cast<uid_t>(-1),
                attr.gid ? *attr.gid : static_cast<gid_t>(-1)) != 0)
      fail_errno("chown " + host_path);
  }
  if (::chmod(host_path.c_str(), attr.mode) != 0) fail_errno("chmod " + host_path);
  set_times(host_path, attr.mtime);
  return host_path;
}

RunResult Sandbox::run(std::vector<std::string> args) {
  RunOptions opts;
  opts.args = std::move(args);
  opts.env = env();
  return run(opts);
}

// The copy is found again by name alone, so different programs need different names within one
// Sandbox.
std::string Sandbox::runnable_copy(const std::string& program, const std::string& name) {
  const std::string dir = mkdir(root_ + "/bin");
  const std::string copy = dir + "/" + name;
  if (!exists(copy)) {
    std::error_code ec;
    std::filesystem::copy_file(program, copy, ec);
    if (ec) throw std::runtime_error("copy " + program + " to " + copy + ": " + ec.message());
    if (::chmod(copy.c_str(), 0755) != 0) fail_errno("chmod " + copy);
  }
  return copy;
}

// Prepares the program path, pipes and argument arrays, forks, and lets the child exec bash with
// the sandbox script. The parent reads the status pipe to its end before the output pipes, then
// reaps the child. Failures in the parent throw; those of the child arrive as setup_error.
RunResult Sandbox::run(const RunOptions& opts) {
  RunResult result;
  if (opts.program.empty()) {
    result.setup_error = "no program to run";
    return result;
  }

  // Another uid may not be able to reach the build tree (a clone in a 0700
  // directory, say): it runs a copy in the scratch tree, which it can reach.
  // A program name of its own is a link of that name to the program.
  std::string program = opts.program;
  if (opts.uid || opts.gid)
    program = runnable_copy(program, std::filesystem::path(program).filename());
  if (!opts.argv0.empty()) {
    if (opts.argv0.find('/') != std::string::npos)
      throw std::invalid_argument("argv0 is a name, not a path: " + opts.argv0);
    // Made after any copy for another uid, so the link points to the copy. A link of this name
    // from an earlier run is replaced.
    const std::string link = mkdir(root_ + "/named") + "/" + opts.argv0;
    ::unlink(link.c_str());
    if (::symlink(program.c_str(), link.c_str()) != 0) fail_errno("symlink " + link);
    program = link;
  }

  // The error descriptor of the script: it carries the sandbox's own failure
  // and reaches its end, empty, once the program has started.
  int out_pipe[2] = {-1, -1}, err_pipe[2], status_pipe[2];
  // Close-on-exec keeps stray pipe ends out of the program; a leftover write end there would delay
  // the end of the stream.
  if (::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(status_pipe, O_CLOEXEC) != 0) fail_errno("pipe");
  if (opts.out == Stdout::Capture || opts.out == Stdout::BrokenPipe) {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) fail_errno("pipe");
    if (opts.out == Stdout::BrokenPipe) {
      ::close(out_pipe[0]);  // the reader is gone before the program starts
      out_pipe[0] = -1;
    }
  }

  // Options come first, then the upper directory, the program and its arguments. The descriptor
  // can be passed as a number because it keeps that number across fork and exec.
  std::vector<std::string> argv_s = {"bash",       DOVI_SANDBOX_SCRIPT,
                                     "--error-fd", std::to_string(status_pipe[1]),
                                     "--chdir",    opts.cwd};
  if (opts.uid) argv_s.insert(argv_s.end(), {"--uid", std::to_string(*opts.uid)});
  if (opts.gid) argv_s.insert(argv_s.end(), {"--gid", std::to_string(*opts.gid)});
  for (const auto& t : opts.tmpfs)
    argv_s.insert(argv_s.end(),
                  {"--tmpfs", t.options.empty() ? t.target : t.target + ":" + t.options});
  argv_s.push_back(root_ + "/upper");
  argv_s.push_back(program);
  for (const auto& a : opts.args) argv_s.push_back(a);
  std::vector<std::string> env_s;
  for (const auto& [k, v] : opts.env) env_s.push_back(k + "=" + v);
  // These pointers refer into argv_s and env_s, which must not change from here until the exec.
  std::vector<char*> argv, envp;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) fail_errno("fork");
  if (pid == 0) {
    // Only system calls from here on, and a message on the status pipe when
    // one fails.
    auto child_fail = [&](const char* what) {
      // errno is saved before building the message, which could overwrite it.
      const int e = errno;
      const std::string m = std::string(what) + ": " + std::strerror(e) + "\n";
      [[maybe_unused]] auto n = ::write(status_pipe[1], m.data(), m.size());
      ::_exit(125);
    };
    // The signal mask and an ignored SIGPIPE both survive exec. If SIGPIPE stayed ignored, a write
    // to the broken pipe would return EPIPE instead of ending the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);

    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) child_fail("open /dev/null");
    if (::dup2(null_fd, 0) < 0 || ::dup2(err_pipe[1], 2) < 0) child_fail("dup2");
    switch (opts.out) {
      case Stdout::Capture:
      case Stdout::BrokenPipe:
        if (::dup2(out_pipe[1], 1) < 0) child_fail("dup2");
        break;
      case Stdout::DevFull: {
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (full < 0) child_fail("open /dev/full");
        if (::dup2(full, 1) < 0) child_fail("dup2");
        break;
      }
      case Stdout::Closed:
        ::close(1);
        break;
    }
    // The script needs this descriptor after the exec. The standard streams need no such step, as
    // dup2 copies do not carry close-on-exec.
    if (::fcntl(status_pipe[1], F_SETFD, 0) != 0) child_fail("fcntl");
    ::execve("/bin/bash", argv.data(), envp.data());
    child_fail("execve /bin/bash");
  }

  ::close(status_pipe[1]);
  ::close(err_pipe[1]);
  // While the parent holds a write end, its own reads would never reach the end of the stream.
  if (out_pipe[1] >= 0) ::close(out_pipe[1]);

  // Read all three streams to their end, with a guard against a hanging
  // child: a setup failure ends the child as well.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(opts.timeout_seconds);
  // read_to_end closes what it is given, in time or not.
  std::string setup;
  // Both sinks may be the same string because the second descriptor is -1 and never read. The same
  // deadline then limits the output read, so the timeout covers setup and program together.
  bool in_time = read_to_end(status_pipe[0], -1, setup, setup, deadline);
  if (in_time) {
    in_time = read_to_end(out_pipe[0], err_pipe[0], result.out, result.err, deadline);
  } else {
    // read_to_end has not been given these two yet, so they are closed here.
    for (const int fd : {out_pipe[0], err_pipe[0]})
      if (fd >= 0) ::close(fd);
  }
  // Without the kill, wait4 below would block for as long as the child keeps running.
  if (!in_time) {
    ::kill(pid, SIGKILL);
    result.timed_out = true;
  }
  // "sandbox: mount failed\n" becomes "mount failed".
  if (!setup.empty()) {
    if (setup.back() == '\n') setup.pop_back();
    const std::string prefix = "sandbox: ";
    result.setup_error = setup.rfind(prefix, 0) == 0 ? setup.substr(prefix.size()) : setup;
  }

  int wstatus = 0;
  struct rusage usage {};
  // wait4 also delivers the resource usage of this child, and a signal arriving meanwhile must not
  // leave it unreaped.
  while (::wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  result.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(wstatus)) {
    result.exited = true;
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  // The exit status seen here belongs to the script or the failed child, not to the program, so it
  // is reset and exited_with() is false for every code.
  if (!result.setup_error.empty()) {
    result.exited = false;
    result.status = -1;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Availability

std::optional<std::string> sandbox_unavailable() {
  // The static runs the probe once per process and keeps its answer. Exceptions are turned into
  // text inside the lambda, because one that escaped would leave the static uninitialised and
  // repeat the probe on the next call.
  static const std::optional<std::string> why = []() -> std::optional<std::string> {
    try {
      Sandbox probe;
      probe.file("/etc/dovi-e2e-probe", "probe");
      RunOptions opts;
      opts.program = "/bin/cat";
      opts.args = {"/etc/dovi-e2e-probe"};
      const RunResult r = probe.run(opts);
      if (!r.setup_error.empty()) return r.setup_error;
      // The content is compared too: it proves that cat read the fixture through the overlay.
      if (!r.exited_with(0) || r.out != "probe")
        return "overlay probe did not see its fixture: " + r.describe();
      return std::nullopt;
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  }();
  return why;
}

// The cheap root check comes first, so an ordinary user gets this answer without a probe.
std::optional<std::string> uid_switch_unavailable() {
  if (::geteuid() != 0) return std::string("running as another uid needs root");
  return sandbox_unavailable();
}

// ADD_FAILURE does not end the test, so the caller still receives the result.
RunResult SandboxTest::run(const RunOptions& opts) {
  RunResult r = sb.run(opts);
  if (!r.setup_error.empty()) ADD_FAILURE() << r.describe();
  return r;
}

RunResult SandboxTest::run(std::vector<std::string> args) {
  RunOptions opts;
  opts.args = std::move(args);
  opts.env = sb.env();
  return run(opts);
}

}  // namespace e2e
