// Checks of the sandbox itself, with ordinary system programs, so that a
// fault in the harness is not mistaken for one in the tool.
#include <signal.h>

#include "sandbox.h"

namespace e2e {
namespace {

// Runs small system programs in the sandbox and compares their output, exit status or ending
// signal with exact expectations. A test first lays down whatever fixture entries it needs through
// `sb`, then describes the program in a RunOptions and judges the returned RunResult. A failure to
// start the program is read from `setup_error`, apart from the program's own exit or signal, so
// the two cannot be confused.
class E2eSandbox : public SandboxTest {};

// The script goes to `sh -c` as one argument, so quoting and expansion are left to the shell
// inside the sandbox. `env` is empty by default, so a script that uses $HOME must be given
// sb.env().
RunOptions shell(const std::string& script, std::map<std::string, std::string> env = {}) {
  RunOptions opts;
  opts.program = "/bin/sh";
  opts.args = {"-c", script};
  opts.env = std::move(env);
  return opts;
}

TEST_F(E2eSandbox, FixtureEntriesAppearAtTheirTargetsWithTheirAttributes) {
  sb.file("/var/lib/pkg/db", "bash\n5.2.21-1\n", {.mtime = 1'234'567'890, .mode = 0640});
  sb.dir("/usr/ports/core/bash");
  sb.symlink("/usr/ports/opt/link", "/usr/ports/core/bash");
  sb.symlink("/usr/ports/opt/dangling", "/usr/ports/core/nowhere");
  sb.file("/opt/ports/extra/foo/Pkgfile", "version=1\n");
  const RunResult r =
      run(shell("/usr/bin/stat -c '%Y %a' /var/lib/pkg/db; cat /var/lib/pkg/db;"
                "test -d /usr/ports/opt/link && echo link;"
                "test -e /usr/ports/opt/dangling || echo dangling;"
                "cat /opt/ports/extra/foo/Pkgfile; test -d /var/log && echo lower"));
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, "1234567890 640\nbash\n5.2.21-1\nlink\ndangling\nversion=1\nlower\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(E2eSandbox, EnvironmentIsExactlyTheGivenOne) {
  RunOptions opts;
  opts.program = "/usr/bin/env";
  // The value holds a space and a second equals sign, to show that it is neither split nor cut.
  // The expected output relies on the order of the names, HOME before ODD.
  opts.env = {{"HOME", sb.home()}, {"ODD", "a b=c"}};
  const RunResult r = run(opts);
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, "HOME=" + sb.home() + "\nODD=a b=c\n");
}

TEST_F(E2eSandbox, ScratchWritesPersistAndOverlayWritesStayInTheTree) {
  sb.file("/etc/seed", "1");
  RunOptions opts = shell("echo one >> \"$HOME/note\"; echo x > /etc/seed; pwd", sb.env());
  opts.cwd = sb.cache_home();
  EXPECT_EQ(run(opts).out, sb.cache_home() + "\n");
  sb.file("/etc/seed", "2");  // the fixture may change between runs
  // The first run left "x" in /etc/seed and the fixture now says "2": reading "2" shows that the
  // overlay write did not outlive its run, while the note in the scratch home gained its second
  // line.
  const RunResult r = run(shell("echo two >> \"$HOME/note\"; cat /etc/seed", sb.env()));
  EXPECT_EQ(r.out, "2");
  EXPECT_EQ(read_file(sb.home() + "/note"), "one\ntwo\n");
  EXPECT_FALSE(exists("/etc/seed"));
}

TEST_F(E2eSandbox, RunsAsAnotherUid) {
  DOVI_E2E_REQUIRE_UID_SWITCH();
  // `id -G` lists the supplementary groups too, so a single 54321 there shows that none of the
  // caller's groups were kept.
  RunOptions opts = shell("id -u; id -g; id -G");
  opts.uid = 54321;
  opts.gid = 54321;
  const RunResult r = run(opts);
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, "54321\n54321\n54321\n");
}

// A program that the uid could not reach where it lies (a build tree in a
// 0700 directory) still runs as that uid.
TEST_F(E2eSandbox, RunsAProgramFromAPrivateDirectoryAsAnotherUid) {
  DOVI_E2E_REQUIRE_UID_SWITCH();
  const std::string private_dir = sb.mkdir(sb.path("private"), {.mode = 0700});
  write_file(private_dir + "/tool", "#!/bin/sh\nid -u\n", {.mode = 0755});
  RunOptions opts;
  opts.program = private_dir + "/tool";
  opts.uid = 65534;
  const RunResult r = run(opts);
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, "65534\n");
}

TEST_F(E2eSandbox, StandardOutputTargets) {
  RunOptions full;
  full.program = "/bin/echo";
  full.args = {"x"};
  full.out = Stdout::DevFull;
  const RunResult f = run(full);
  EXPECT_TRUE(f.exited_with(1)) << f.describe();
  EXPECT_NE(f.err.find("No space left on device"), std::string::npos) << f.err;

  RunOptions broken;
  // `yes` writes without end, so it stops only because its reader is gone; the signal must have
  // its default action for this to be seen.
  broken.program = "/usr/bin/yes";
  broken.out = Stdout::BrokenPipe;
  const RunResult b = run(broken);
  EXPECT_EQ(b.signal, SIGPIPE) << b.describe();

  RunOptions closed = shell("echo x || echo failed >&2");
  closed.out = Stdout::Closed;
  const RunResult c = run(closed);
  EXPECT_NE(c.err.find("failed"), std::string::npos) << c.describe();
}

TEST_F(E2eSandbox, ReportsAFailedExec) {
  RunOptions opts;
  opts.program = "/nonexistent/program";
  const RunResult r = sb.run(opts);
  EXPECT_EQ(r.setup_error, "cannot run /nonexistent/program: No such file or directory");
  EXPECT_FALSE(r.exited);
}

// The hang guard: a run that outlives its timeout is killed and reported so.
TEST_F(E2eSandbox, KillsARunThatOutlivesItsTimeout) {
  // With `exec`, sleep takes the shell's place, so the kill hits sleep itself and no child is left
  // behind holding the output open.
  RunOptions opts = shell("exec sleep 60");
  opts.timeout_seconds = 1;
  const RunResult r = run(opts);
  EXPECT_TRUE(r.timed_out) << r.describe();
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGKILL);
}

TEST_F(E2eSandbox, ReportsAFailedMount) {
  RunOptions opts = shell("echo ran");
  opts.tmpfs = {{"/nonexistent/mount-point"}};
  const RunResult r = sb.run(opts);
  // rfind with position 0 tests for a prefix; the system's reason after the colon is left open.
  EXPECT_EQ(r.setup_error.rfind("cannot mount a tmpfs on /nonexistent/mount-point: ", 0), 0u)
      << r.setup_error;
  // Empty output shows that the script was not run once the mount had failed.
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(r.exited);
}

}  // namespace
}  // namespace e2e
