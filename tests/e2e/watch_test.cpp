// `dovi watch`: the binary runs in the background in the sandbox while a
// shell in the same namespace changes the files the report depends on;
// after each change the last line it wrote must equal both the expected
// literal and what `dovi print` with the same option prints then.
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crux_fixture.h"
#include "sandbox_shell.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// A line after a change comes within this; the mode lets a burst settle
// for a fraction of a second and at most two seconds in all.
constexpr auto kLineTimeout = 10s;
// No further line within this counts as settled.
constexpr auto kSettled = 1200ms;

// Starts the binary with default dispositions for its end signals: an
// asynchronous command of a shell without job control would have SIGINT
// ignored.
const std::string kWatch = "env --default-signal=INT,TERM,HUP $DOVI watch";

// bash is at its port's version; vim differs from opt's port; curl has
// none. The configuration also lists contrib, which does not exist yet, so
// the JSON line names it.
class E2eWatch : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sb.file("/etc/prt-get.conf",
            conf_text({"/usr/ports/core", "/usr/ports/opt", "/usr/ports/contrib"}));
    port(sb, "/usr/ports/core", "bash", "5.2.21", "1");
    port(sb, "/usr/ports/opt", "vim", "9.1.0", "1");
    database(sb, {{"bash", "5.2.21-1"}, {"vim", "9.0.2-1"}, {"curl", "8.4.0-1"}});
  }

  // Starts `dovi watch` with `option` ("" for none) and checks its first line.
  void start(const std::string& option, const std::string& first_line) {
    option_ = option;
    shell_.emplace(sb);
    shell_->start(kWatch + (option.empty() ? "" : " " + option));
    expect_line(first_line);
  }

  // Runs a command in the sandbox; it must succeed.
  void sh(const std::string& command) {
    const auto r = shell_->sh(command);
    ASSERT_EQ(r.status, 0) << command << ": " << r.out;
  }

  // The lines come, and the last of them once settled is `expected`, which
  // is also what print gives now.
  void expect_line(const std::string& expected) {
    const auto first = shell_->next_line(kLineTimeout);
    ASSERT_TRUE(first.has_value()) << "no line came; stderr: " << shell_->program_stderr();
    const auto rest = shell_->lines_until_quiet(kSettled);
    const std::string last = rest.empty() ? *first : rest.back();
    EXPECT_EQ(last, expected);
    EXPECT_EQ(shell_->sh(print_ + " " + option_ + " 2>/dev/null").out, last + "\n");
  }

  // A change made by a shell command, and the line it leads to.
  struct Step {
    const char* what;
    std::string command;
    std::string line;
  };
  void run_steps(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      sh(step.command);
      expect_line(step.line);
    }
  }

  // No line comes, and print still gives the last one.
  void expect_no_line(const std::string& current) {
    EXPECT_EQ(shell_->next_line(kSettled), std::nullopt);
    EXPECT_EQ(shell_->sh("$DOVI print " + option_ + " 2>/dev/null").out, current + "\n");
  }

  std::string option_;
  std::string print_ = "$DOVI print";  // the print run that the lines are held to
  std::optional<SandboxShell> shell_;
};

TEST_F(E2eWatch, EachFormStartsWithPrintsLineAndFollowsAPkgfileEdit) {
  struct Case {
    std::string option, before, after;
  };
  const std::vector<Case> cases = {
      {"", "2", "1"},
      {"-i", "\xF3\xB0\x9A\xB0 2", "\xF3\xB0\x9A\xB0 1"},
      {"--icon", "\xF3\xB0\x9A\xB0 2", "\xF3\xB0\x9A\xB0 1"},
      {"-j",
       R"j({"text":"2","alt":"updates","class":"updates","tooltip":"<tt>Port                 Version         Available      \nvim                  9.0.2-1         9.1.0-1        \ncurl                 8.4.0-1         N/A            </tt>\nprtdir \"/usr/ports/contrib\" is not a directory"})j",
       R"j({"text":"1","alt":"updates","class":"updates","tooltip":"<tt>Port                 Version         Available      \ncurl                 8.4.0-1         N/A            </tt>\nprtdir \"/usr/ports/contrib\" is not a directory"})j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    sb.file("/usr/ports/opt/vim/Pkgfile", pkgfile_text("9.1.0", "1"));
    start(c.option, c.before);
    sh("printf 'version=9.0.2\\nrelease=1\\n' > /usr/ports/opt/vim/Pkgfile");
    expect_line(c.after);
  }
}

// The start on a tree with odd entries gives print's line: a port directory
// without a Pkgfile before the one with it, a port directory that is a link,
// a Pkgfile that is a FIFO or a dangling link, a prtdir that is a file, and
// a name that is no port name. The JSON line names the prtdir that is a file.
TEST_F(E2eWatch, StartsWithPrintsLineOnATreeWithOddEntries) {
  sb.file("/etc/prt-get.conf",
          conf_text({"/usr/ports/core", "/usr/ports/afile", "/usr/ports/opt"}));
  sb.file("/usr/ports/afile", "not a directory");
  sb.dir("/usr/ports/core/bash");
  port(sb, "/usr/ports/opt", "bash", "5.2.21", "1");
  sb.symlink("/usr/ports/core/vim", "/usr/ports/opt/vim");
  sb.dir("/usr/ports/core/curl");
  make_fifo(sb.upper("/usr/ports/core/curl/Pkgfile"));
  sb.dir("/usr/ports/core/zsh");
  sb.symlink("/usr/ports/core/zsh/Pkgfile", "/usr/ports/core/zsh/missing");
  port(sb, "/usr/ports/opt", "zsh", "5.9", "1");
  database(sb, {{"bash", "5.2.21-1"},
                {"vim", "9.0.2-1"},
                {"curl", "8.4.0-1"},
                {"zsh", "5.9-1"},
                {".", "1-1"}});
  start(
      "-j",
      R"j({"text":"3","alt":"updates","class":"updates","tooltip":"<tt>Port                 Version         Available      \nvim                  9.0.2-1         9.1.0-1        \ncurl                 8.4.0-1         N/A            \n.                    1-1             N/A            </tt>\nprtdir \"/usr/ports/afile\" is not a directory"})j");
  // The FIFO made a Pkgfile, and a Pkgfile put where there was none.
  run_steps(
      {{"the FIFO replaced by a Pkgfile",
        "rm /usr/ports/core/curl/Pkgfile && printf 'version=8.4.0\\nrelease=1\\n' > "
        "/usr/ports/core/curl/Pkgfile",
        R"j({"text":"2","alt":"updates","class":"updates","tooltip":"<tt>Port                 Version         Available      \nvim                  9.0.2-1         9.1.0-1        \n.                    1-1             N/A            </tt>\nprtdir \"/usr/ports/afile\" is not a directory"})j"},
       {"a Pkgfile in the directory without one, which then holds the port",
        "printf 'version=5.2.22\\nrelease=1\\n' > /usr/ports/core/bash/Pkgfile",
        R"j({"text":"3","alt":"updates","class":"updates","tooltip":"<tt>Port                 Version         Available      \nbash                 5.2.21-1        5.2.22-1       \nvim                  9.0.2-1         9.1.0-1        \n.                    1-1             N/A            </tt>\nprtdir \"/usr/ports/afile\" is not a directory"})j"}});
}

// Each way a Pkgfile of an installed package changes, one after another in
// one run: every step changes the count.
TEST_F(E2eWatch, PkgfileChanges) {
  start("", "2");
  const std::vector<Step> steps = {
      {"edited in place", "printf 'version=9.0.2\\nrelease=1\\n' > /usr/ports/opt/vim/Pkgfile",
       "1"},
      {"replaced by rename",
       "printf 'version=9.2\\nrelease=1\\n' > /usr/ports/opt/vim/.Pkgfile.new && "
       "mv /usr/ports/opt/vim/.Pkgfile.new /usr/ports/opt/vim/Pkgfile",
       "2"},
      {"edited by sed -i", "sed -i 's/^version=.*/version=9.0.2/' /usr/ports/opt/vim/Pkgfile", "1"},
      {"deleted", "rm /usr/ports/opt/vim/Pkgfile", "2"},
      {"created", "printf 'version=9.0.2\\nrelease=1\\n' > /usr/ports/opt/vim/Pkgfile", "1"},
      {"a release line lost", "printf 'version=9.0.2\\n' > /usr/ports/opt/vim/Pkgfile", "2"},
      {"created in an earlier prtdir, which takes precedence",
       "mkdir /usr/ports/core/vim && printf 'version=9.0.2\\nrelease=1\\n' > "
       "/usr/ports/core/vim/Pkgfile",
       "1"},
      {"edited in the earlier prtdir",
       "printf 'version=9.3\\nrelease=1\\n' > /usr/ports/core/vim/Pkgfile", "2"},
      {"the later one edited: no effect, but the earlier one removed",
       "printf 'version=9.0.2\\nrelease=1\\n' > /usr/ports/opt/vim/Pkgfile && rm -r /usr/ports/core/vim",
       "1"},
  };
  run_steps(steps);
}

TEST_F(E2eWatch, PortDirectoriesComeGoAndAreRenamed) {
  start("", "2");
  const std::vector<Step> steps = {
      {"a port directory added",
       "mkdir -p /usr/ports/opt/curl && printf 'version=8.4.0\\nrelease=1\\n' > /usr/ports/opt/curl/Pkgfile",
       "1"},
      {"a port directory removed", "rm -r /usr/ports/core/bash", "2"},
      {"a port directory renamed in",
       "mkdir /usr/ports/core/.bash && printf 'version=5.2.21\\nrelease=1\\n' > /usr/ports/core/.bash/Pkgfile && mv /usr/ports/core/.bash /usr/ports/core/bash",
       "1"},
      {"a port directory renamed away", "mv /usr/ports/opt/curl /usr/ports/opt/curl.old", "2"},
      {"a prtdir that did not exist created",
       "mkdir -p /usr/ports/contrib/curl && printf 'version=8.4.0\\nrelease=1\\n' > /usr/ports/contrib/curl/Pkgfile",
       "1"},
      {"a collection renamed away", "mv /usr/ports/core /usr/ports/core.away", "2"},
      {"and back", "mv /usr/ports/core.away /usr/ports/core", "1"},
      {"a collection removed", "rm -r /usr/ports/contrib", "2"},
  };
  run_steps(steps);
}

TEST_F(E2eWatch, APrtdirSeveralLevelsBelowWhatExistsIsSeenWhenCreated) {
  sb.file("/etc/prt-get.conf", conf_text({"/usr/ports/core", "/usr/ports/far/away/ports"}));
  start("", "2");
  sh("mkdir -p /usr/ports/far/away/ports/curl && printf 'version=8.4.0\\nrelease=1\\n' > "
     "/usr/ports/far/away/ports/curl/Pkgfile");
  expect_line("1");
  sh("mv /usr/ports/far /usr/ports/near");
  expect_line("2");
  sh("mv /usr/ports/near /usr/ports/far");
  expect_line("1");
}

TEST_F(E2eWatch, NoOpChangesWriteNoLine) {
  start("", "2");
  sh("mkdir -p /usr/ports/core/zsh && printf 'version=5.9\\nrelease=1\\n' > /usr/ports/core/zsh/Pkgfile");
  expect_no_line("2");
  sh("printf 'abc\\n' > /usr/ports/opt/vim/.footprint && touch /usr/ports/opt/vim/.md5sum");
  expect_no_line("2");
  // A change that leaves the line as it was.
  sh("printf 'version=9.1.0\\nrelease=1\\n# a comment\\n' > /usr/ports/opt/vim/Pkgfile");
  expect_no_line("2");
}

TEST_F(E2eWatch, DatabaseReplacedOrWrittenInPlace) {
  start("", "2");
  const std::string three =
      db_text({{"bash", "5.2.21-1"}, {"vim", "9.1.0-1"}, {"curl", "8.4.0-1"}});
  sh("printf '%s' '" + three + "' > /var/lib/pkg/db.new && mv /var/lib/pkg/db.new /var/lib/pkg/db");
  expect_line("1");
  // A package that is new: its port is looked up.
  const std::string four =
      db_text({{"bash", "5.2.20-1"}, {"vim", "9.1.0-1"}, {"curl", "8.4.0-1"}, {"zsh", "5.8-1"}});
  sh("printf '%s' '" + four + "' > /var/lib/pkg/db");
  sh("mkdir -p /usr/ports/opt/zsh && printf 'version=5.8\\nrelease=1\\n' > /usr/ports/opt/zsh/Pkgfile");
  expect_line("2");
  // The cache file holds the list as print writes it.
  const auto cache = shell_->sh("cat \"$XDG_CACHE_HOME/dovi.json\"");
  EXPECT_NE(
      cache.out.find(
          R"j({"data":[["bash","5.2.20-1"],["vim","9.1.0-1"],["curl","8.4.0-1"],["zsh","5.8-1"]])j"),
      std::string::npos)
      << cache.out;
  // The new package's port is watched like the others.
  sh("printf 'version=5.9\\nrelease=1\\n' > /usr/ports/opt/zsh/Pkgfile");
  expect_line("3");
}

TEST_F(E2eWatch, PrtGetConfEditedReplacedDeletedAndCreated) {
  start("", "2");
  const std::vector<Step> steps = {
      {"edited in place: core dropped", "printf 'prtdir /usr/ports/opt\\n' > /etc/prt-get.conf",
       "3"},
      {"replaced by rename: a prtdir holding curl and vim added",
       "mkdir -p /usr/ports/mine/curl /usr/ports/mine/vim && printf 'version=8.4.0\\nrelease=1\\n' > /usr/ports/mine/curl/Pkgfile && "
       "printf 'version=9.0.2\\nrelease=1\\n' > /usr/ports/mine/vim/Pkgfile && "
       "printf 'prtdir /usr/ports/core\\nprtdir /usr/ports/mine\\n' > /etc/.conf.new && mv /etc/.conf.new /etc/prt-get.conf",
       "0"},
      {"deleted: every port N/A", "rm /etc/prt-get.conf", "3"},
      {"created again", "printf 'prtdir /usr/ports/mine\\n' > /etc/prt-get.conf", "1"},
  };
  run_steps(steps);
  // The prtdirs of the new configuration are watched.
  sh("printf 'version=5.2.21\\nrelease=1\\n' > /usr/ports/mine/vim/Pkgfile");
  expect_line("2");
}

TEST_F(E2eWatch, MissingDatabaseOrConfigurationGivesPrintsErrorLineAndItsReturnTheCount) {
  start(
      "-j",
      R"j({"text":"2","alt":"updates","class":"updates","tooltip":"<tt>Port                 Version         Available      \nvim                  9.0.2-1         9.1.0-1        \ncurl                 8.4.0-1         N/A            </tt>\nprtdir \"/usr/ports/contrib\" is not a directory"})j");
  sh("mv /var/lib/pkg/db /var/lib/pkg/db.gone");
  expect_line(
      R"j({"text":"0","alt":"error","class":"error","tooltip":"IO error: No such file or directory (os error 2)"})j");
  EXPECT_NE(
      shell_->program_stderr().find(
          "Error fetching installed packages: IO error: No such file or directory (os error 2)\n"),
      std::string::npos)
      << shell_->program_stderr();
  sh("mv /var/lib/pkg/db.gone /var/lib/pkg/db");
  expect_line(
      R"j({"text":"2","alt":"updates","class":"updates","tooltip":"<tt>Port                 Version         Available      \nvim                  9.0.2-1         9.1.0-1        \ncurl                 8.4.0-1         N/A            </tt>\nprtdir \"/usr/ports/contrib\" is not a directory"})j");
  // A configuration that cannot be read is the error state too, and its
  // return ends it.
  sh("mv /etc/prt-get.conf /etc/prt-get.conf.gone");
  expect_line(
      R"j({"text":"3","alt":"error","class":"error","tooltip":"Cannot read /etc/prt-get.conf: No such file or directory (os error 2)\n<tt>Port                 Version         Available      \nbash                 5.2.21-1        N/A            \nvim                  9.0.2-1         N/A            \ncurl                 8.4.0-1         N/A            </tt>"})j");
  sh("mv /etc/prt-get.conf.gone /etc/prt-get.conf");
  expect_line(
      R"j({"text":"2","alt":"updates","class":"updates","tooltip":"<tt>Port                 Version         Available      \nvim                  9.0.2-1         9.1.0-1        \ncurl                 8.4.0-1         N/A            </tt>\nprtdir \"/usr/ports/contrib\" is not a directory"})j");
}

TEST_F(E2eWatch, ABurstOfEditsGivesAFewLinesEndingRight) {
  start("", "2");
  // 300 rewrites of vim's Pkgfile, alternating between a differing and the
  // installed version, ending at the installed one.
  sh("for i in $(seq 1 300); do "
     "if [ $((i % 2)) = 0 ]; then v=9.0.2; else v=9.$i; fi; "
     "printf 'version=%s\\nrelease=1\\n' $v > /usr/ports/opt/vim/Pkgfile; done");
  std::vector<std::string> lines;
  while (auto line = shell_->next_line(3s)) lines.push_back(*line);
  ASSERT_FALSE(lines.empty());
  EXPECT_LE(lines.size(), 5u);
  EXPECT_EQ(lines.back(), "1");
  EXPECT_EQ(shell_->sh("$DOVI print").out, "1\n");
}

TEST_F(E2eWatch, EndsWhenItsReaderGoesAway) {
  start("", "2");
  shell_->close_reader();
  // Nothing changes: the end must come from watching standard output.
  const auto begin = std::chrono::steady_clock::now();
  const int status = shell_->wait_program();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  EXPECT_EQ(status, 1);
}

TEST_F(E2eWatch, EndsOnItsSignalsWithWholeLines) {
  for (const char* signal : {"TERM", "INT", "HUP"}) {
    SCOPED_TRACE(signal);
    start("", "2");
    sh(std::string("kill -") + signal + " $program");
    EXPECT_TRUE(shell_->output_ends_within(2s));
    EXPECT_EQ(shell_->wait_program(), 0);
    EXPECT_EQ(shell_->next_line(0ms), std::nullopt);  // no partial line left
  }
}

// A standard stream closed before the start: the watch's own descriptors
// never take its number. A closed standard output ends a line form at its
// first line as print ends; a closed standard error loses only the
// messages, and the line goes on.
TEST_F(E2eWatch, ClosedStandardOutputEndsALineFormAsPrintDoes) {
  for (const char* option : {"", "-i", "-j"}) {
    SCOPED_TRACE(option);
    shell_.emplace(sb);
    shell_->start("{ exec >&-; exec " + kWatch + " " + option + "; }");
    const bool ended = shell_->output_ends_within(5s);
    EXPECT_TRUE(ended);
    if (!ended) shell_->sh("kill -KILL $program");
    EXPECT_EQ(shell_->wait_program(), 1);
    EXPECT_EQ(shell_->program_stderr(),
              "Error writing to standard output: Bad file descriptor (os error 9)\n");
  }
}

// The failure a closed stdout ends the line with is written after the
// loop: a stderr nobody reads must not hold the end signals off then either.
TEST_F(E2eWatch, EndsOnASignalWhileItsLastErrorWaitsForAFullStandardError) {
  shell_.emplace(sb);
  const std::string fifo = sb.path("stderr.fifo");
  ASSERT_TRUE(shell_->hold_full_fifo(fifo));
  shell_->start("{ exec >&- 2>" + fifo + "; exec " + kWatch + "; }");
  // The line's write has failed and the error waits for room within this.
  std::this_thread::sleep_for(1500ms);
  sh("kill -TERM $program");
  const bool ended = shell_->output_ends_within(1s);
  EXPECT_TRUE(ended);
  if (!ended) shell_->sh("kill -KILL $program");
  EXPECT_NE(shell_->wait_program(), 0);
}

TEST_F(E2eWatch, ClosedStandardErrorLosesOnlyTheMessages) {
  // A database that cannot be read: a message is due at the start.
  sb.remove("/var/lib/pkg/db");
  option_ = "-j";
  shell_.emplace(sb);
  shell_->start("{ exec 2>&-; exec " + kWatch + " -j; }");
  expect_line(
      R"j({"text":"0","alt":"error","class":"error","tooltip":"IO error: No such file or directory (os error 2)"})j");
  run_steps(
      {{"the database back",
        "printf 'bash\\n5.2.21-1\\n\\nvim\\n9.0.2-1\\n\\ncurl\\n8.4.0-1\\n\\n' > "
        "/var/lib/pkg/db",
        R"j({"text":"2","alt":"updates","class":"updates","tooltip":"<tt>Port                 Version         Available      \nvim                  9.0.2-1         9.1.0-1        \ncurl                 8.4.0-1         N/A            </tt>\nprtdir \"/usr/ports/contrib\" is not a directory"})j"}});
}

TEST_F(E2eWatch, AnOptionOtherThanItsOwnIsAUsageErrorBeforeAnythingIsCreated) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"watch", "-l"},
                                             {"watch", "--long"},
                                             {"watch", "-x"},
                                             {"watch", "-i", "-j"},
                                             {"watch", ""},
                                             {"watch", "--notify", "-i"},
                                             {"watch", "--metrics"},
                                             {"watch", "--metrics", ""},
                                             {"watch", "--metrics", "a.prom", "-j"}}) {
    SCOPED_TRACE(args[1]);
    const RunResult r = run(args);
    EXPECT_TRUE(r.exited_with(1)) << r.describe();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage: dovi watch [-i|--icon|-j|--json|--notify|--metrics FILE]\n");
    EXPECT_FALSE(exists(sb.cache_file()));
  }
}

// The start is print's: a cache directory that cannot be created stops the
// mode before it writes a line or watches anything.
TEST_F(E2eWatch, StopsLikePrintWhenTheCacheDirectoryCannotBeCreated) {
  write_file(sb.path("home/plain"), "a regular file");
  const RunResult r =
      run(RunOptions{.args = {"watch", "-i"},
                     .env = {{"HOME", sb.home()}, {"XDG_CACHE_HOME", sb.path("home/plain/cache")}},
                     .timeout_seconds = kHangGuardSeconds});
  EXPECT_TRUE(r.exited_with(101)) << r.describe();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Failed to create cache file path: Not a directory (os error 20)\n");
}

// max_user_watches is counted per user namespace: in one of its own with a
// limit of a few watches, the mode cannot watch everything and checks again
// at its fixed interval instead.
TEST_F(E2eWatch, FallsBackToAFullCheckEveryMinuteWhenWatchesRunOut) {
  option_ = "";
  shell_.emplace(sb);
  shell_->start(
      "unshare --user --map-root-user sh -c "
      "'echo 3 > /proc/sys/user/max_inotify_watches && exec " +
      kWatch + "'");
  const auto first = shell_->next_line(kLineTimeout);
  ASSERT_EQ(first, std::optional<std::string>("2")) << shell_->program_stderr();
  EXPECT_EQ(shell_->program_stderr(),
            "Cannot watch for changes (No space left on device (os error 28)); checking "
            "everything every 60 seconds instead\n");
  sh("printf 'version=9.0.2\\nrelease=1\\n' > /usr/ports/opt/vim/Pkgfile");
  const auto next = shell_->next_line(75s);
  EXPECT_EQ(next, std::optional<std::string>("1"));
  EXPECT_EQ(shell_->sh("$DOVI print").out, "1\n");
  // The message is not repeated at each check.
  EXPECT_EQ(shell_->program_stderr(),
            "Cannot watch for changes (No space left on device (os error 28)); checking "
            "everything every 60 seconds instead\n");
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A Pkgfile or port directory chmod'ed changes what another user can read.
TEST_F(E2eWatch, ChmodOfAPkgfileOrPortDirectoryAsAnotherUser) {
  DOVI_E2E_REQUIRE_UID_SWITCH();
  shell_.emplace(sb);
  // A copy of the binary and a cache directory that nobody may use.
  sh("d=$(mktemp -d) && chmod 755 $d && cp $DOVI $d/dovi && chmod 755 $d/dovi && "
     "install -d -o 65534 -g 65534 $d/cache");
  const std::string as_nobody =
      "setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=$d XDG_CACHE_HOME=$d/cache ";
  shell_->start(as_nobody + "--default-signal=INT,TERM,HUP $d/dovi watch");
  const std::vector<Step> steps = {
      {"start", "true", "2"},
      {"bash's Pkgfile unreadable", "chmod 000 /usr/ports/core/bash/Pkgfile", "3"},
      {"readable again", "chmod 644 /usr/ports/core/bash/Pkgfile", "2"},
      {"bash's port directory closed", "chmod 700 /usr/ports/core/bash", "3"},
      {"open again", "chmod 755 /usr/ports/core/bash", "2"},
  };
  print_ = as_nobody + "$d/dovi print";
  run_steps(steps);
  sh("kill $program; wait $program; rm -rf $d");
}

// A collection that nobody may pass through but not read (mode 711) cannot
// be watched, yet its ports can still be opened by path: the mode says so
// and checks everything at its fixed interval, which sees a port added.
TEST_F(E2eWatch, ACollectionThatMayBeSearchedButNotReadIsCheckedEveryMinute) {
  DOVI_E2E_REQUIRE_UID_SWITCH();
  shell_.emplace(sb);
  sh("d=$(mktemp -d) && chmod 755 $d && cp $DOVI $d/dovi && chmod 755 $d/dovi && "
     "install -d -o 65534 -g 65534 $d/cache && chmod 711 /usr/ports/core");
  const std::string as_nobody =
      "setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=$d XDG_CACHE_HOME=$d/cache ";
  shell_->start(as_nobody + "--default-signal=INT,TERM,HUP $d/dovi watch");
  const auto first = shell_->next_line(kLineTimeout);
  ASSERT_EQ(first, std::optional<std::string>("2")) << shell_->program_stderr();
  EXPECT_EQ(shell_->program_stderr(),
            "Cannot watch for changes (Permission denied (os error 13)); checking "
            "everything every 60 seconds instead\n");
  sh("mkdir /usr/ports/core/curl && printf 'version=8.4.0\\nrelease=1\\n' > "
     "/usr/ports/core/curl/Pkgfile");
  EXPECT_EQ(shell_->next_line(75s), std::optional<std::string>("1"));
  EXPECT_EQ(shell_->sh(as_nobody + "$d/dovi print").out, "1\n");
  sh("kill $program; wait $program; rm -rf $d");
}

}  // namespace
}  // namespace e2e

// Mounts over a watched tree, and a reader that stops reading.
namespace e2e {
namespace {

// A collection with a bind mount and then a tmpfs laid over it and taken
// away while the watch runs: the line follows the tree that is visible,
// and changes inside the mount and, once it is gone, beneath it are seen.
TEST_F(E2eWatch, FollowsABindMountAndATmpfsOverACollection) {
  // A second opt, where vim is at its installed version and curl has a port.
  port(sb, "/usr/ports/alt", "vim", "9.0.2", "1");
  port(sb, "/usr/ports/alt", "curl", "8.4.0", "1");
  start("", "2");
  const std::string bash_and_curl =
      "mkdir /usr/ports/core/bash /usr/ports/core/curl && "
      "printf 'version=5.2.21\\nrelease=1\\n' > /usr/ports/core/bash/Pkgfile && "
      "printf 'version=8.4.0\\nrelease=1\\n' > /usr/ports/core/curl/Pkgfile";
  run_steps({
      {"alt bound over opt", "mount --bind /usr/ports/alt /usr/ports/opt", "0"},
      {"a Pkgfile edited in the bound tree",
       "printf 'version=9.2\\nrelease=1\\n' > /usr/ports/opt/vim/Pkgfile", "1"},
      {"the bind mount taken away: opt's own tree again", "umount /usr/ports/opt", "2"},
      {"a Pkgfile edited in opt's own tree",
       "printf 'version=9.0.2\\nrelease=1\\n' > /usr/ports/opt/vim/Pkgfile", "1"},
      {"an empty tmpfs over core: bash has no port",
       "mount -t tmpfs -o size=64k tmpfs /usr/ports/core", "2"},
      {"ports made in the tmpfs", bash_and_curl, "0"},
      {"the tmpfs taken away: core's own tree again", "umount /usr/ports/core", "1"},
      {"a Pkgfile edited in core's own tree",
       "printf 'version=5.3\\nrelease=1\\n' > /usr/ports/core/bash/Pkgfile", "2"},
  });
}

// So many packages without a port that one JSON line holds more than a
// pipe does: the watch cannot write its first line whole until its reader
// reads.
class E2eWatchLongLine : public E2eWatch {
 protected:
  static constexpr int kFillers = 1500;

  void SetUp() override {
    E2eWatch::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Packages packages = {{"bash", "5.2.21-1"}, {"vim", "9.0.2-1"}, {"curl", "8.4.0-1"}};
    for (int i = 0; i < kFillers; ++i) packages.push_back({"filler" + std::to_string(i), "1.0-1"});
    packages_ = packages;
    database(sb, packages);
    option_ = "-j";
    shell_.emplace(sb);
  }

  // The JSON line when vim's port is at `vim_port`: every package that
  // differs, in the database's order, and the missing contrib named.
  std::string line(const std::string& vim_port) const {
    std::string rows = kHeader;
    int count = 0;
    for (const auto& [name, version] : packages_) {
      const std::string available = name == "bash" ? version : name == "vim" ? vim_port : "N/A";
      if (available == version) continue;
      rows += row(name, version, available);
      ++count;
    }
    rows.pop_back();
    std::string tooltip;
    for (const char c : rows) tooltip += c == '\n' ? std::string("\\n") : std::string(1, c);
    return R"j({"text":")j" + std::to_string(count) +
           R"j(","alt":"updates","class":"updates","tooltip":"<tt>)j" + tooltip +
           R"j(</tt>\nprtdir \"/usr/ports/contrib\" is not a directory"})j";
  }

  Packages packages_;
};

// An end signal while the line waits for a reader who stopped reading ends
// the process at once, with status 0.
TEST_F(E2eWatchLongLine, EndsOnItsSignalsWhileThePipeIsFull) {
  ASSERT_GT(line("9.1.0-1").size(), 65536u);
  for (const char* signal : {"TERM", "INT", "HUP"}) {
    SCOPED_TRACE(signal);
    shell_.emplace(sb);
    shell_->start(kWatch + " -j");
    ASSERT_TRUE(shell_->output_fills_within(10s)) << shell_->program_stderr();
    sh(std::string("kill -") + signal + " $program");
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(shell_->wait_program(), 0);  // the pipe still full: nothing was read
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    EXPECT_EQ(shell_->program_stderr(), "");
  }
}

// A standard output its parent made non-blocking (dd sets O_NONBLOCK on
// the pipe they share): a full pipe only delays the line, and a change
// made meanwhile comes in the line after it.
TEST_F(E2eWatchLongLine, ANonBlockingOutputWaitsForASlowReader) {
  shell_->start("{ dd oflag=nonblock count=0 status=none && exec " + kWatch + " -j; }");
  ASSERT_TRUE(shell_->output_fills_within(10s)) << shell_->program_stderr();
  sh("printf 'version=9.0.2\\nrelease=1\\n' > /usr/ports/opt/vim/Pkgfile");
  const auto first = shell_->next_line(kLineTimeout);
  ASSERT_TRUE(first.has_value()) << shell_->program_stderr();
  EXPECT_EQ(*first, line("9.1.0-1"));
  expect_line(line("9.0.2-1"));
  sh("kill -TERM $program");
  EXPECT_EQ(shell_->wait_program(), 0);
  EXPECT_EQ(shell_->program_stderr(), "");
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A change of a followed case and the line it leads to.
struct FollowStep {
  const char* what;
  std::string command;
  std::string line;
};

// A case of what the watch follows: the fixture changed from E2eWatch's
// (bash in core at its port's version, vim differing in opt, curl without
// a port: the count is 2), the form, the first line, and the steps.
struct FollowCase {
  const char* name;
  std::function<void(Sandbox&)> lay;
  bool as_nobody;  // root reads anything: a mode taken away needs another user
  std::string option;
  std::string first_line;
  std::vector<FollowStep> steps;
};

void PrintTo(const FollowCase& c, std::ostream* out) { *out << c.name; }

class E2eWatchFollows : public E2eWatch, public ::testing::WithParamInterface<FollowCase> {
 protected:
  void TearDown() override {
    if (shell_ && !scratch_.empty()) shell_->sh("kill $program; wait $program; rm -rf " + scratch_);
  }

  // Starts the watch as nobody, from a copy of the binary in a directory
  // nobody may use, and holds its lines to print run the same way.
  void start_as_nobody(const std::string& option, const std::string& first_line) {
    option_ = option;
    shell_.emplace(sb);
    const auto made = shell_->sh(
        "d=$(mktemp -d) && chmod 755 $d && cp $DOVI $d/dovi && chmod 755 $d/dovi && "
        "install -d -o 65534 -g 65534 $d/cache && echo $d");
    ASSERT_EQ(made.status, 0) << made.out;
    scratch_ = made.out.substr(0, made.out.find('\n'));
    const std::string as_nobody =
        "setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=$d XDG_CACHE_HOME=$d/cache ";
    shell_->start(as_nobody + "--default-signal=INT,TERM,HUP $d/dovi watch" +
                  (option.empty() ? "" : " " + option));
    print_ = as_nobody + "$d/dovi print";
    expect_line(first_line);
  }

  std::string scratch_;  // the nobody's directory, removed at the end
};

TEST_P(E2eWatchFollows, LinksAndModes) {
  const FollowCase& c = GetParam();
  if (c.as_nobody) DOVI_E2E_REQUIRE_UID_SWITCH();
  if (c.lay) c.lay(sb);
  if (c.as_nobody) {
    start_as_nobody(c.option, c.first_line);
  } else {
    start(c.option, c.first_line);
  }
  if (HasFatalFailure()) return;
  std::vector<Step> steps;
  for (const FollowStep& step : c.steps) steps.push_back({step.what, step.command, step.line});
  run_steps(steps);
}

const std::string kPkgfileAt5_2_22 = "printf 'version=5.2.22\\nrelease=1\\n' > ";
const std::string kPkgfileAt5_2_21 = "printf 'version=5.2.21\\nrelease=1\\n' > ";
const std::string kCurlPort = "/curl && printf 'version=8.4.0\\nrelease=1\\n' > ";

const std::string kJsonTwo =
    R"j({"text":"2","alt":"updates","class":"updates","tooltip":"<tt>Port                 Version         Available      \nvim                  9.0.2-1         9.1.0-1        \ncurl                 8.4.0-1         N/A            </tt>\nprtdir \"/usr/ports/contrib\" is not a directory"})j";
const std::string kJsonOne =
    R"j({"text":"1","alt":"updates","class":"updates","tooltip":"<tt>Port                 Version         Available      \ncurl                 8.4.0-1         N/A            </tt>\nprtdir \"/usr/ports/contrib\" is not a directory"})j";

// A database replaced by rename, as pkgadd does.
std::string replaced_database(const Packages& packages) {
  return "printf '%s' '" + db_text(packages) +
         "' > /var/lib/pkg/db.new && mv /var/lib/pkg/db.new /var/lib/pkg/db";
}

// A ports tree at /srv/ports where vim is at its installed version, and a
// collection /srv/extra with curl's port, for a tree mounted at /usr/ports.
void lay_mounted_tree(Sandbox& sb) {
  port(sb, "/srv/ports/core", "bash", "5.2.21", "1");
  port(sb, "/srv/ports/opt", "vim", "9.0.2", "1");
  port(sb, "/srv/extra", "curl", "8.4.0", "1");
}

// The steps on a ports tree that is the root of a mount (laid by
// lay_mounted_tree and mounted by `mount`, which gives the count 1): its
// mode taken away and given back is seen at once, also after everything
// was read again while it was closed, and later edits are still seen.
std::vector<FollowStep> mount_root_mode_steps(const std::string& mount) {
  return {{"the tree mounted at /usr/ports", mount, "1"},
          {"/usr/ports closed", "chmod 700 /usr/ports", "3"},
          {"/usr/ports open again", "chmod 755 /usr/ports", "1"},
          {"and watched again: a Pkgfile edited", kPkgfileAt5_2_22 + "/usr/ports/core/bash/Pkgfile",
           "2"},
          {"closed again", "chmod 000 /usr/ports", "3"},
          {"prt-get.conf rewritten while it is closed: a prtdir with curl added",
           "printf 'prtdir /usr/ports/core\\nprtdir /usr/ports/opt\\nprtdir /srv/extra\\n' > "
           "/etc/prt-get.conf",
           "2"},
          {"open again", "chmod 755 /usr/ports", "1"},
          {"and watched again: the Pkgfile edited back",
           kPkgfileAt5_2_21 + "/usr/ports/core/bash/Pkgfile", "0"}};
}

const std::string kJsonConfClosed =
    R"j({"text":"3","alt":"error","class":"error","tooltip":"Cannot read /etc/prt-get.conf: Permission denied (os error 13)\n<tt>Port                 Version         Available      \nbash                 5.2.21-1        N/A            \nvim                  9.0.2-1         N/A            \ncurl                 8.4.0-1         N/A            </tt>"})j";

const FollowCase kFollowCases[] = {
    {"PortsTreeBindMountModeTakenAndGivenBack", lay_mounted_tree, true, "", "2",
     mount_root_mode_steps("mount --bind /srv/ports /usr/ports")},
    {"PortsTreeTmpfsModeTakenAndGivenBack", lay_mounted_tree, true, "", "2",
     mount_root_mode_steps(
         "mount -t tmpfs -o mode=755,size=1m tmpfs /usr/ports && cp -a /srv/ports/. /usr/ports/")},
    // /etc is the root of the sandbox's overlay mount.
    {"EtcMountModeTakenAndGivenBack",
     nullptr,
     true,
     "-j",
     kJsonTwo,
     {{"/etc closed", "chmod 700 /etc", kJsonConfClosed},
      {"/etc open again", "chmod 755 /etc", kJsonTwo},
      {"and watched again: prt-get.conf rewritten, opt dropped",
       "printf 'prtdir /usr/ports/core\\n' > /etc/prt-get.conf",
       R"j({"text":"2","alt":"updates","class":"updates","tooltip":"<tt>Port                 Version         Available      \nvim                  9.0.2-1         N/A            \ncurl                 8.4.0-1         N/A            </tt>"})j"}}},
    {"CollectionModeTakenAndGivenBack",
     nullptr,
     true,
     "",
     "2",
     {{"core closed", "chmod 000 /usr/ports/core", "3"},
      {"core open again", "chmod 755 /usr/ports/core", "2"},
      {"and watched again: a port directory added",
       "mkdir /usr/ports/core" + kCurlPort + "/usr/ports/core/curl/Pkgfile", "1"}}},
    {"PortsTreeModeTakenAndGivenBack",
     nullptr,
     true,
     "",
     "2",
     {{"/usr/ports closed", "chmod 700 /usr/ports", "3"},
      {"/usr/ports open again", "chmod 755 /usr/ports", "2"},
      {"and watched again: the missing collection created",
       "mkdir -p /usr/ports/contrib" + kCurlPort + "/usr/ports/contrib/curl/Pkgfile", "1"}}},
    {"DatabaseDirectoryModeTakenAndGivenBack",
     nullptr,
     true,
     "-j",
     kJsonTwo,
     {{"/var/lib/pkg closed", "chmod 700 /var/lib/pkg",
       R"j({"text":"0","alt":"error","class":"error","tooltip":"IO error: Permission denied (os error 13)"})j"},
      {"/var/lib/pkg open again", "chmod 755 /var/lib/pkg", kJsonTwo},
      {"a database replaced",
       replaced_database({{"bash", "5.2.21-1"}, {"vim", "9.1.0-1"}, {"curl", "8.4.0-1"}}),
       kJsonOne},
      {"and replaced again",
       replaced_database({{"bash", "5.2.21-1"}, {"vim", "9.0.2-1"}, {"curl", "8.4.0-1"}}),
       kJsonTwo}}},
    {"PrtdirLinkTargetMovedAwayBackAndRepointed",
     [](Sandbox& sb) {
       sb.remove("/usr/ports/core");
       port(sb, "/srv/core", "bash", "5.2.21", "1");
       port(sb, "/srv/core2", "bash", "5.2.22", "1");
       sb.symlink("/usr/ports/core", "/srv/core");
     },
     false,
     "",
     "2",
     {{"the target moved away", "mv /srv/core /srv/core.away", "3"},
      {"and back", "mv /srv/core.away /srv/core", "2"},
      {"edited through the link", kPkgfileAt5_2_22 + "/srv/core/bash/Pkgfile", "3"},
      {"edited back", kPkgfileAt5_2_21 + "/srv/core/bash/Pkgfile", "2"},
      {"the link re-pointed", "ln -sfn /srv/core2 /usr/ports/core", "3"},
      {"the new target edited", kPkgfileAt5_2_21 + "/srv/core2/bash/Pkgfile", "2"}}},
    {"PortDirectoryLinkTargetMovedAwayAndBack",
     [](Sandbox& sb) {
       sb.remove("/usr/ports/core/bash");
       port(sb, "/srv", "bash", "5.2.21", "1");
       sb.symlink("/usr/ports/core/bash", "../../../srv/bash");
     },
     false,
     "",
     "2",
     {{"the target moved away", "mv /srv/bash /srv/bash.away", "3"},
      {"and back", "mv /srv/bash.away /srv/bash", "2"},
      {"edited through the link", kPkgfileAt5_2_22 + "/srv/bash/Pkgfile", "3"}}},
    {"PortsTreeLinkTargetMovedAwayAndBack",
     [](Sandbox& sb) {
       sb.remove("/usr/ports");
       port(sb, "/srv/ports/core", "bash", "5.2.21", "1");
       port(sb, "/srv/ports/opt", "vim", "9.1.0", "1");
       sb.symlink("/usr/ports", "/srv/ports");
     },
     false,
     "",
     "2",
     {{"the target moved away", "mv /srv/ports /srv/ports.away", "3"},
      {"and back", "mv /srv/ports.away /srv/ports", "2"},
      {"the missing collection created through the link",
       "mkdir -p /srv/ports/contrib" + kCurlPort + "/srv/ports/contrib/curl/Pkgfile", "1"}}},
    {"LinkedPkgfileEditedThroughItsTarget",
     [](Sandbox& sb) {
       sb.remove("/usr/ports/core/bash/Pkgfile");
       sb.file("/srv/pkgfiles/bash", pkgfile_text("5.2.21", "1"));
       sb.symlink("/usr/ports/core/bash/Pkgfile", "/srv/pkgfiles/bash");
     },
     false,
     "",
     "2",
     {{"the target edited in place", kPkgfileAt5_2_22 + "/srv/pkgfiles/bash", "3"},
      {"and back", kPkgfileAt5_2_21 + "/srv/pkgfiles/bash", "2"},
      {"the target replaced by sed -i", "sed -i 's/^version=.*/version=5.2.22/' /srv/pkgfiles/bash",
       "3"}}},
    {"LinkedPrtGetConfEditedThroughItsTarget",
     [](Sandbox& sb) {
       sb.remove("/etc/prt-get.conf");
       sb.file("/srv/conf/prt-get.conf",
               conf_text({"/usr/ports/core", "/usr/ports/opt", "/usr/ports/contrib"}));
       sb.symlink("/etc/prt-get.conf", "/srv/conf/prt-get.conf");
     },
     false,
     "",
     "2",
     {{"the target edited in place: core dropped",
       "printf 'prtdir /usr/ports/opt\\n' > /srv/conf/prt-get.conf", "3"},
      {"and given back",
       "printf 'prtdir /usr/ports/core\\nprtdir /usr/ports/opt\\n' > /srv/conf/prt-get.conf", "2"},
      {"the target's directory moved away", "mv /srv/conf /srv/conf.away", "3"},
      {"and back", "mv /srv/conf.away /srv/conf", "2"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, E2eWatchFollows, ::testing::ValuesIn(kFollowCases),
                         [](const ::testing::TestParamInfo<FollowCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// FUSE's f_type, as statfs gives it.
constexpr const char* kFuseType = "65735546";

// A collection on a FUSE file system: bindfs lays /srv/core over
// /usr/ports/core in the shell's namespace before the watch starts.
class E2eWatchOnFuse : public E2eWatch {
 protected:
  void TearDown() override {
    if (mounted_) shell_->sh("kill $program; wait $program; kill $bindfs; wait $bindfs");
  }
  bool mounted_ = false;
};

// The watch says once that changes made elsewhere are not seen there, and
// still follows those made through this machine.
TEST_F(E2eWatchOnFuse, SaysOnceThatChangesMadeElsewhereAreNotSeen) {
  sb.remove("/usr/ports/core/bash");
  port(sb, "/srv/core", "bash", "5.2.21", "1");
  shell_.emplace(sb);
  DOVI_E2E_REQUIRE("bindfs and /dev/fuse",
                   shell_->sh("command -v bindfs >/dev/null && test -c /dev/fuse").status == 0
                       ? std::nullopt
                       : std::optional<std::string>("bindfs or /dev/fuse missing"));
  sh("bindfs -f /srv/core /usr/ports/core & bindfs=$!; for i in $(seq 100); do "
     "[ \"$(stat -f -c %t /usr/ports/core)\" = " +
     std::string(kFuseType) +
     " ] && break; "
     "sleep 0.1; done; [ \"$(stat -f -c %t /usr/ports/core)\" = " +
     kFuseType + " ]");
  mounted_ = true;
  option_ = "";
  shell_->start(kWatch);
  expect_line("2");
  const std::string told =
      "Changes made elsewhere to /usr/ports/core are not seen (it is on FUSE); run dovi print "
      "on a timer to see them\n";
  EXPECT_EQ(shell_->program_stderr(), told);
  run_steps({{"a Pkgfile edited through the mount",
              "printf 'version=5.2.22\\nrelease=1\\n' > /usr/ports/core/bash/Pkgfile", "3"},
             {"prt-get.conf rewritten, a prtdir with curl added: everything watched again",
              "mkdir -p /usr/ports/mine/curl && printf 'version=8.4.0\\nrelease=1\\n' > "
              "/usr/ports/mine/curl/Pkgfile && printf 'prtdir /usr/ports/core\\nprtdir "
              "/usr/ports/opt\\nprtdir /usr/ports/mine\\n' > /etc/prt-get.conf",
              "2"}});
  EXPECT_EQ(shell_->program_stderr(), told);
}

}  // namespace
}  // namespace e2e
