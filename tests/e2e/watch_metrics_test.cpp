// `dovi watch --metrics FILE`: the binary runs in the background in the
// sandbox while a shell in the same namespace changes the Pkgfiles and the
// file's directory; the file must hold what `dovi print -m` writes then.
// (node_exporter reading the file is tests/packaging/monitoring_test.sh.)
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "crux_fixture.h"
#include "sandbox_shell.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string kWatch = "env --default-signal=INT,TERM,HUP $DOVI watch --metrics ";

// The file without its time of the check, which print gives its own.
const std::string kUntimed = "grep -v '^dovi_last_check_timestamp_seconds '";

// vim differs from its port, bash does not.
class E2eWatchMetrics : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sb.file("/etc/prt-get.conf", conf_text({"/usr/ports/core"}));
    port(sb, "/usr/ports/core", "bash", "5.2.21", "1");
    port(sb, "/usr/ports/core", "vim", "9.1.0", "1");
    database(sb, {{"bash", "5.2.21-1"}, {"vim", "9.0.2-1"}});
    dir_ = sb.mkdir(sb.path("textfile"));
    file_ = dir_ + "/dovi.prom";
    shell_.emplace(sb);
  }

  void sh(const std::string& command) {
    const auto r = shell_->sh(command);
    ASSERT_EQ(r.status, 0) << command << ": " << r.out;
  }

  // Waits until the file holds what print -m writes now, with `count`
  // packages pending; false when it does not within ten seconds.
  bool file_holds_print(int count) {
    const std::string check = "[ -f " + file_ + " ] && grep -qx 'dovi_updates_pending " +
                              std::to_string(count) + "' " + file_ + " && [ \"$(" + kUntimed + " " +
                              file_ + ")\" = \"$($DOVI print -m | " + kUntimed + ")\" ]";
    for (int i = 0; i < 100; ++i) {
      if (shell_->sh(check).status == 0) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The names in the file's directory, one line each, sorted.
  std::string listing() { return shell_->sh("ls -A " + dir_).out; }

  std::string dir_, file_;
  std::optional<SandboxShell> shell_;
};

// Written at the start and at each change, with the umask's mode, and only
// the file left in its directory; nothing on standard output or error; a
// signal ends it with status 0.
TEST_F(E2eWatchMetrics, KeepsTheFileCurrentAndEndsOnASignal) {
  shell_->start("umask 027; " + kWatch + file_);
  ASSERT_TRUE(file_holds_print(1)) << shell_->program_stderr();
  EXPECT_EQ(shell_->sh("stat -c %a " + file_).out, "640\n");
  sh("printf 'version=9.0.2\\nrelease=1\\n' > /usr/ports/core/vim/Pkgfile");
  EXPECT_TRUE(file_holds_print(0));
  sh("printf 'version=5.3\\nrelease=1\\n' > /usr/ports/core/bash/Pkgfile");
  EXPECT_TRUE(file_holds_print(1));
  EXPECT_EQ(listing(), "dovi.prom\n");
  sh("kill -TERM $program");
  EXPECT_TRUE(shell_->output_ends_within(2s));
  EXPECT_EQ(shell_->wait_program(), 0);
  EXPECT_EQ(shell_->next_line(0ms), std::nullopt);
  EXPECT_EQ(shell_->program_stderr(), "");
}

// A prtdir value that is not a directory (a trailing comment, a filter)
// has its series in the file, as print gives it, until a directory of that
// name appears; the count stays that of the N/A ports.
TEST_F(E2eWatchMetrics, NamesThePrtdirsThatAreNoDirectory) {
  sb.file("/etc/prt-get.conf",
          "prtdir /usr/ports/core\n"
          "prtdir /usr/ports/core # the core collection\n"
          "prtdir /usr/local/ports/mine:dwm\n");
  database(sb, {{"bash", "5.2.21-1"}, {"vim", "9.0.2-1"}, {"dwm", "6.4-1"}}, kDbTime + 10);
  shell_->start(kWatch + file_);
  ASSERT_TRUE(file_holds_print(2)) << shell_->program_stderr();
  const std::string comment =
      "dovi_prtdir_missing{prtdir=\"/usr/ports/core # the core collection\"} 1";
  const std::string filter = "dovi_prtdir_missing{prtdir=\"/usr/local/ports/mine:dwm\"} 1";
  sh("grep -qxF '" + comment + "' " + file_);
  sh("grep -qxF '" + filter + "' " + file_);
  // The directory made, with dwm's port: found, and no longer named.
  sh("mkdir -p '/usr/local/ports/mine:dwm/dwm' && "
     "printf 'version=6.4\\nrelease=1\\n' > '/usr/local/ports/mine:dwm/dwm/Pkgfile'");
  EXPECT_TRUE(file_holds_print(1));
  EXPECT_EQ(shell_->sh("grep -cF 'prtdir=\"/usr/local/' " + file_).out, "0\n");
  sh("grep -qxF '" + comment + "' " + file_);
  sh("kill -TERM $program");
  EXPECT_EQ(shell_->wait_program(), 0);
  EXPECT_EQ(shell_->program_stderr(), "");
}

// A write that fails (the directory's file system full) leaves the old
// file and says so in one line; the next change writes it again.
TEST_F(E2eWatchMetrics, AFailedWriteLeavesTheOldFileAndSaysSoOnce) {
  sh("mount -t tmpfs -o size=8k tmpfs " + dir_);
  shell_->start(kWatch + file_);
  ASSERT_TRUE(file_holds_print(1)) << shell_->program_stderr();
  const std::string before = shell_->sh("cat " + file_).out;
  // The other block of the two taken: a new file has no room.
  sh("head -c 4096 /dev/zero > " + dir_ + "/filler || true");
  sh("printf 'version=9.0.2\\nrelease=1\\n' > /usr/ports/core/vim/Pkgfile");
  for (int i = 0; i < 100 && shell_->program_stderr().empty(); ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(shell_->program_stderr(),
            "Cannot write the metrics file " + file_ + ": No space left on device (os error 28)\n");
  EXPECT_EQ(shell_->sh("cat " + file_).out, before);
  EXPECT_EQ(listing(), "dovi.prom\nfiller\n");

  sh("rm " + dir_ + "/filler");
  sh("printf 'version=5.3\\nrelease=1\\n' > /usr/ports/core/bash/Pkgfile");
  EXPECT_TRUE(file_holds_print(1));
  EXPECT_NE(shell_->sh("cat " + file_).out, before);  // bash now, not vim
  EXPECT_EQ(shell_->program_stderr(),
            "Cannot write the metrics file " + file_ + ": No space left on device (os error 28)\n");
  sh("kill -TERM $program");
  EXPECT_EQ(shell_->wait_program(), 0);
}

// Neither a closed standard output nor a standard error that nobody reads
// holds the mode: it writes no line, and an end signal ends it while a
// failure waits to be said on a full pipe.
TEST_F(E2eWatchMetrics, RunsWithAClosedStandardOutput) {
  shell_->start("{ exec >&-; exec " + kWatch + file_ + "; }");
  ASSERT_TRUE(file_holds_print(1)) << shell_->program_stderr();
  sh("printf 'version=9.0.2\\nrelease=1\\n' > /usr/ports/core/vim/Pkgfile");
  EXPECT_TRUE(file_holds_print(0));
  sh("kill -TERM $program");
  EXPECT_EQ(shell_->wait_program(), 0);
  EXPECT_EQ(shell_->program_stderr(), "");
}

TEST_F(E2eWatchMetrics, EndsOnASignalWhileItsFailureWaitsForAFullStandardError) {
  sh("mount -t tmpfs -o size=8k tmpfs " + dir_);
  // A pipe that the shell holds open and never reads, filled to the brim.
  const std::string fifo = sb.path("stderr.fifo");
  ASSERT_TRUE(shell_->hold_full_fifo(fifo));
  shell_->start("{ exec 2>" + fifo + "; exec " + kWatch + file_ + "; }");
  ASSERT_TRUE(file_holds_print(1));
  const std::string before = shell_->sh("cat " + file_).out;
  sh("head -c 4096 /dev/zero > " + dir_ + "/filler || true");
  sh("printf 'version=9.0.2\\nrelease=1\\n' > /usr/ports/core/vim/Pkgfile");
  // The change is settled and the write has failed within this.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(shell_->sh("cat " + file_).out, before);
  sh("kill -TERM $program");
  const bool ended = shell_->output_ends_within(1s);
  EXPECT_TRUE(ended);
  if (!ended) shell_->sh("kill -KILL $program");
  EXPECT_EQ(shell_->wait_program(), 0);
}

// While nothing changes the file is written again every minute, with the
// time of that write, so that its age tells a dead watch.
TEST_F(E2eWatchMetrics, RewritesTheFileEveryMinuteWhileNothingChanges) {
  shell_->start(kWatch + file_);
  ASSERT_TRUE(file_holds_print(1)) << shell_->program_stderr();
  const std::string stamp = "sed -n 's/^dovi_last_check_timestamp_seconds //p' " + file_;
  const long first = std::stol(shell_->sh(stamp).out);
  const long first_mtime = std::stol(shell_->sh("stat -c %Y " + file_).out);
  long next = first;
  for (int i = 0; i < 80 && next == first; ++i) {
    std::this_thread::sleep_for(1s);
    next = std::stol(shell_->sh(stamp).out);
  }
  EXPECT_GE(next - first, 59);
  EXPECT_LE(next - first, 62);
  EXPECT_GE(std::stol(shell_->sh("stat -c %Y " + file_).out) - first_mtime, 59);
  EXPECT_TRUE(file_holds_print(1));
  EXPECT_EQ(listing(), "dovi.prom\n");
  EXPECT_EQ(shell_->program_stderr(), "");
}

// A directory the user may not write to, or one that is missing, ends the
// mode at once with status 1, before anything is read or created.
TEST_F(E2eWatchMetrics, AnUnwritableDirectoryIsAnErrorBeforeAnythingIsRead) {
  DOVI_E2E_REQUIRE_UID_SWITCH();
  const std::string cache = sb.path("nobody-cache");
  struct Case {
    std::string file, reason;
  };
  const Case cases[] = {
      {file_, "Permission denied (os error 13)"},  // root's, mode 0755
      {sb.path("missing/dovi.prom"), "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const RunResult r = run(as_user(kNobody, {"watch", "--metrics", c.file},
                                    {{"HOME", sb.home()}, {"XDG_CACHE_HOME", cache}}));
    EXPECT_TRUE(r.exited_with(1)) << r.describe();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: Cannot write the metrics file " + c.file + ": " + c.reason + "\n");
    EXPECT_FALSE(exists(cache)) << "the cache directory was made";
  }
}

// A cache directory that cannot be created stops the mode as it stops print,
// with the file saying why.
TEST_F(E2eWatchMetrics, ACacheDirectoryThatCannotBeMadeIsLeftInTheFile) {
  write_file(sb.path("home/plain"), "a regular file");
  const RunResult r =
      run(RunOptions{.args = {"watch", "--metrics", file_},
                     .env = {{"HOME", sb.home()}, {"XDG_CACHE_HOME", sb.path("home/plain/cache")}},
                     .timeout_seconds = kHangGuardSeconds});
  EXPECT_TRUE(r.exited_with(101)) << r.describe();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Failed to create cache file path: Not a directory (os error 20)\n");
  const std::optional<std::string> metrics = read_file(file_);
  ASSERT_TRUE(metrics.has_value());
  EXPECT_NE(metrics->find("\ndovi_error{reason=\"cache_path\"} 1\n"), std::string::npos)
      << *metrics;
  EXPECT_NE(metrics->find("\ndovi_updates_pending 0\n"), std::string::npos) << *metrics;
}

}  // namespace
}  // namespace e2e
