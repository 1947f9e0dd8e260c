// End-to-end sandbox: runs a real binary against a fixture file system.
//
// A Sandbox owns a fresh temporary tree below $TMPDIR (or /tmp when that is
// unset or lies below an overlaid directory), removed with the Sandbox:
//
//   <root>/upper/<top>          the fixture, laid over /<top> (/usr, /etc,
//                               /var, and any other top-level directory a
//                               fixture entry lies in)
//   <root>/home                 default HOME (exists, mode 0755)
//   <root>/cache                default XDG_CACHE_HOME (exists, mode 0755)
//   <root>/bin                  copies of the programs run as another uid
//   <root>/...                  any further scratch paths a case creates
//
// Fixture entries are named by the absolute path the program sees
// ("/var/lib/pkg/db", "/etc/prt-get.conf", "/usr/local/ports/mine/foo/Pkgfile",
// "/opt/ports/extra/foo/Pkgfile").  /usr, /etc and /var are always laid;
// any other top-level directory must exist on the host.  The real
// directories stay visible below the fixture, so anything the fixture does
// not supply is what the host has there.
//
// Each run() starts the program through scripts/sandbox.sh, which lays
// <root>/upper over the real paths in a private mount namespace, mounts any
// tmpfs the run asks for, changes to the working directory and runs the
// program with exactly the given environment, as root or as the given uid
// and gid (or, for a user other than root, as that user in a user
// namespace).  A program run as another uid is a copy in <root>/bin, so that
// the uid need not reach the build tree.
// The child starts with no blocked signals and SIGPIPE at its default action.
// Standard input is /dev/null.  Standard output and standard error are
// captured byte for byte unless the run asks for another standard output.
// The scratch paths lie outside the fixture, so whatever the program writes
// there (its cache file, say) persists from one run to the next, and the
// fixture can be changed between runs.
//
// Availability: sandbox_unavailable() tells whether namespaces and overlays
// work here; DOVI_E2E_REQUIRE_SANDBOX() and DOVI_E2E_REQUIRE_UID_SWITCH()
// turn a missing facility into a skip, or a failure when CI is "true".
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace e2e {

// A modification time well in the past, used when a case gives none.
inline constexpr std::int64_t kDefaultMtime = 1'600'000'000;

// True when the environment variable CI is exactly "true".
bool in_ci();

// The program under test (DOVI_BINARY of the test build).
std::string default_program();

// Attributes of a fixture or scratch entry.
struct Attr {
  std::int64_t mtime = kDefaultMtime;  // seconds; nanoseconds are set to 0
  mode_t mode = 0644;                  // applied with chmod after writing
};

struct DirAttr {
  std::int64_t mtime = kDefaultMtime;
  mode_t mode = 0755;
  std::optional<uid_t> uid = {};  // chown when given (root only)
  std::optional<gid_t> gid = {};
};

// Where the child's standard output goes.
enum class Stdout {
  Capture,     // a pipe read into RunResult::out
  DevFull,     // /dev/full: every write fails with ENOSPC
  Closed,      // descriptor 1 closed
  BrokenPipe,  // a pipe whose read end was closed before the child started
};

// A tmpfs mounted in the run's namespace, after the overlays, over a path
// as the program sees it (a scratch directory, say).  `options` are its
// mount options ("size=8k,mode=0755").  It starts empty and goes with the
// namespace: nothing written there persists after the run.
struct Tmpfs {
  std::string target;
  std::string options = {};
};

struct RunOptions {
  std::vector<std::string> args = {};           // argv[1..]
  std::map<std::string, std::string> env = {};  // the complete environment
  std::string program = default_program();      // absolute path, exec'd as is
  std::string argv0 = {};                       // a name for argv[0] (the program runs
                                                // as a link of that name); empty: the path
  std::optional<uid_t> uid = {};                // run as this uid (root only)
  std::optional<gid_t> gid = {};                // and this gid (root only)
  std::string cwd = "/";                        // inside the namespace
  Stdout out = Stdout::Capture;
  int timeout_seconds = 120;      // hang guard: the child is killed
  std::vector<Tmpfs> tmpfs = {};  // mounted in this order
};

struct RunResult {
  std::string out = {};          // standard output bytes (Stdout::Capture only)
  std::string err = {};          // standard error bytes
  bool exited = false;           // ended through exit()
  int status = -1;               // exit status when exited
  int signal = 0;                // terminating signal when killed by one
  bool timed_out = false;        // killed by the hang guard
  std::string setup_error = {};  // non-empty: the sandbox failed, nothing ran
  // Peak resident set size of the child in KiB (ru_maxrss from wait4).  The
  // child is a fork of the test process until it execs, so the figure is at
  // least that process's own anonymous memory; compare runs with each other.
  long max_rss_kib = 0;

  // True when the program exited normally with this status.
  bool exited_with(int code) const { return exited && status == code; }
  // One-line summary for assertion messages.
  std::string describe() const;
};

class Sandbox {
 public:
  Sandbox();   // creates the temporary tree; throws std::runtime_error
  ~Sandbox();  // removes it
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // --- fixture below /usr, /etc, /var (target = the path the program sees)
  void file(const std::string& target, std::string_view content, Attr attr = {});
  void dir(const std::string& target, DirAttr attr = {});
  void symlink(const std::string& target, const std::string& points_to,
               std::int64_t mtime = kDefaultMtime);
  void set_mtime(const std::string& target, std::int64_t seconds);
  void remove(const std::string& target);              // recursive; missing is fine
  std::string upper(const std::string& target) const;  // host path

  // --- scratch space outside the overlays (paths are host paths)
  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  const std::string& home() const { return home_; }
  const std::string& cache_home() const { return cache_home_; }
  std::string cache_file() const { return cache_home_ + "/dovi.json"; }
  // HOME and XDG_CACHE_HOME set to home() and cache_home(); nothing else.
  std::map<std::string, std::string> env() const;
  // Creates a directory (and its missing parents with mode 0755).
  std::string mkdir(const std::string& host_path, DirAttr attr = {}) const;

  // --- running
  RunResult run(const RunOptions& opts);
  // Shorthand: DOVI_BINARY with these arguments and env().
  RunResult run(std::vector<std::string> args);
  // A copy of `program` in <root>/bin named `name`, made once, mode 0755:
  // what another uid can reach when the build tree lies in a 0700 directory.
  std::string runnable_copy(const std::string& program, const std::string& name);

 private:
  std::string root_, home_, cache_home_;
};

// --- plain host file helpers
// Reads the pipes `out_fd` and `err_fd` (either may be -1) to their end
// into `out` and `err`, and closes them. False when `deadline` passes first;
// without one it waits as long as it takes.
bool read_to_end(int out_fd, int err_fd, std::string& out, std::string& err,
                 std::optional<std::chrono::steady_clock::time_point> deadline);

std::optional<std::string> read_file(const std::string& host_path);
void write_file(const std::string& host_path, std::string_view content, Attr attr = {});
void set_mtime(const std::string& host_path, std::int64_t seconds);  // follows no link
bool exists(const std::string& host_path);                           // lstat succeeds

// Empty when the sandbox works here, else what failed (probed once).
std::optional<std::string> sandbox_unavailable();
// Empty when runs may switch uid (root), else why not.
std::optional<std::string> uid_switch_unavailable();

}  // namespace e2e

// A missing facility fails the test in CI and skips it elsewhere.  Use at
// the start of a test body or SetUp().
// `what` names the facility; `why`, when set, says why it is missing.
#define DOVI_E2E_REQUIRE(what, why)                                 \
  do {                                                              \
    if (const auto dovi_e2e_why_ = (why)) {                         \
      if (::e2e::in_ci()) {                                         \
        FAIL() << what << " required in CI: " << *dovi_e2e_why_;    \
      } else {                                                      \
        GTEST_SKIP() << what << " unavailable: " << *dovi_e2e_why_; \
      }                                                             \
    }                                                               \
  } while (false)

#define DOVI_E2E_REQUIRE_SANDBOX() \
  DOVI_E2E_REQUIRE("end-to-end sandbox", ::e2e::sandbox_unavailable())
#define DOVI_E2E_REQUIRE_UID_SWITCH() \
  DOVI_E2E_REQUIRE("end-to-end sandbox", ::e2e::uid_switch_unavailable())

namespace e2e {

// Base fixture: checks the sandbox in SetUp() and gives each test a fresh
// Sandbox `sb`.  A run that cannot set up its sandbox is a test failure.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override { DOVI_E2E_REQUIRE_SANDBOX(); }
  // Runs and records a failure when the sandbox itself broke.
  RunResult run(const RunOptions& opts);
  RunResult run(std::vector<std::string> args);
  Sandbox sb;
};

}  // namespace e2e
