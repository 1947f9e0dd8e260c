// Failures: a missing database, an unusable cache directory, no home
// directory, and standard output that cannot be written.
#include <signal.h>

#include "crux_fixture.h"

namespace e2e {
namespace {

// References to the shared fixture data, not copies: the database that SetUp installs, and the
// long report it leads to.
const Packages& kInstalled = kBashAndCurl;
const std::string& kReport = kBashAndCurlReport;
// Its db_mod_time equals kDbTime, so the record matches the database that SetUp writes. Its
// content differs on purpose: the installed bash 5.2.21-1 equals its port and is not listed, while
// the 0.1-1 here would be, so a report taken from this record would show.
const std::string kValidRecord = R"({"data":[["bash","0.1-1"]],"timestamp":)" +
                                 std::to_string(kDbTime + 10) + R"(,"db_mod_time":)" +
                                 std::to_string(kDbTime) + "}";
constexpr uid_t kNobody = 65534;
constexpr uid_t kNoPasswdEntry = 54321;

class E2eFailure : public BashAndCurlTest {
 protected:
  // `env` is the whole environment of the run, with nothing merged in from sb.env(). A caller that
  // wants HOME must pass it, and NoHomeDirectory relies on an empty map leaving it unset.
  RunOptions as(uid_t id, std::vector<std::string> args, std::map<std::string, std::string> env) {
    RunOptions opts;
    opts.uid = id;
    opts.gid = id;
    opts.args = std::move(args);
    opts.env = std::move(env);
    return opts;
  }
};

// Without a database the cache is not used, and not touched.
TEST_F(E2eFailure, DatabaseMissing) {
  sb.remove("/var/lib/pkg/db");
  // Both runs below share this one file, so the comparison after the loop covers the two of them.
  write_file(sb.cache_file(), kValidRecord);
  for (const auto& [args, out] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"print", "-l"}, kHeader}, {{"print"}, "0\n"}}) {
    const RunResult r = run(args);
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err,
              "Error fetching installed packages: IO error: No such file or directory (os error 2)\n");
  }
  EXPECT_EQ(read_file(sb.cache_file()), kValidRecord);
}

// A cache that cannot be written is reported, and the report still comes
// from the database just read.
TEST_F(E2eFailure, CacheDirectoryNotWritable) {
  DOVI_E2E_REQUIRE_UID_SWITCH();
  const std::string home = sb.mkdir(sb.path("nobody-home"), {.uid = kNobody, .gid = kNobody});
  // Mode 0755 lets other users enter and list the directory but not create a file in it.
  const std::string cache = sb.mkdir(sb.path("root-cache"), {.mode = 0755});
  // The first run leaves no record behind, so the second must read the database again and fail to
  // write in the same way.
  for (int i = 0; i < 2; ++i) {
    const RunResult r =
        run(as(kNobody, {"print", "-l"}, {{"HOME", home}, {"XDG_CACHE_HOME", cache}}));
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, kReport);
    EXPECT_EQ(r.err, "Error writing cache file: IO error: Permission denied (os error 13)\n");
  }
  EXPECT_FALSE(exists(cache + "/dovi.json"));
}

TEST_F(E2eFailure, StaleCacheFileNotWritable) {
  DOVI_E2E_REQUIRE_UID_SWITCH();
  const std::string home = sb.mkdir(sb.path("nobody-home"), {.uid = kNobody, .gid = kNobody});
  const std::string cache = sb.mkdir(sb.path("root-cache"), {.mode = 0755});
  // The db_mod_time of 1 differs from kDbTime, which makes the record stale. Its empty list would
  // give a count of 0, so the expected 1 (curl alone) proves that the database was read.
  const std::string stale = R"({"data":[],"timestamp":1,"db_mod_time":1})";
  write_file(cache + "/dovi.json", stale, {.mode = 0644});
  const RunResult r = run(as(kNobody, {"print"}, {{"HOME", home}, {"XDG_CACHE_HOME", cache}}));
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(r.err, "Error writing cache file: IO error: Permission denied (os error 13)\n");
  EXPECT_EQ(read_file(cache + "/dovi.json"), stale);
}

TEST_F(E2eFailure, CacheDirectoryCannotBeCreated) {
  // A regular file as a parent component fails with ENOTDIR for any user, root included, so this
  // case needs no change of uid.
  write_file(sb.path("home/plain"), "a regular file");
  const RunResult r = run(RunOptions{.args = {"print"},
                                  .env = {{"HOME", sb.home()},
                                          {"XDG_CACHE_HOME", sb.path("home/plain/cache")}}});
  // Unlike a cache file that cannot be written, this ends the run with a failure status and no
  // report.
  EXPECT_TRUE(r.exited_with(101)) << r.describe();
  EXPECT_EQ(r.out, "");
  const std::string prefix = "Failed to create cache file path: ";
  EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
  EXPECT_NE(r.err.find("Not a directory (os error 20)"), std::string::npos) << r.err;
  // The first line feed must also be the last byte, which rules out a second line.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

// With HOME unset the home directory comes from the password database; a
// uid without an entry there has none, and the run stops before any report.
TEST_F(E2eFailure, NoHomeDirectory) {
  DOVI_E2E_REQUIRE_UID_SWITCH();
  const RunResult r = run(as(kNoPasswdEntry, {"print", "-l"}, {}));
  EXPECT_TRUE(r.exited_with(101)) << r.describe();
  EXPECT_EQ(r.out, "");
  // The line check below cannot catch an empty string: find gives npos, and size() - 1 wraps to
  // the same value.
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

// The home directory is resolved first, so an absolute XDG_CACHE_HOME does
// not save a run without one.
TEST_F(E2eFailure, NoHomeDirectoryWithXdgCacheHome) {
  DOVI_E2E_REQUIRE_UID_SWITCH();
  // The directory belongs to the run's uid, so a failure cannot be put down to its permissions.
  const std::string cache =
      sb.mkdir(sb.path("xdg"), {.uid = kNoPasswdEntry, .gid = kNoPasswdEntry});
  const RunResult r = run(as(kNoPasswdEntry, {"print", "-l"}, {{"XDG_CACHE_HOME", cache}}));
  EXPECT_TRUE(r.exited_with(101)) << r.describe();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  EXPECT_FALSE(exists(cache + "/dovi.json"));
}

// One output form of `print`. The name becomes the last part of the test's name, so it must be
// unique and hold only characters that GoogleTest accepts there.
struct Form {
  std::string name;
  std::vector<std::string> args;
};

// GoogleTest finds this by argument-dependent lookup and shows the name in place of the raw bytes
// of the struct.
void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

class E2eOutputFull : public E2eFailure, public ::testing::WithParamInterface<Form> {};

TEST_P(E2eOutputFull, FailedWriteIsReported) {
  RunOptions opts{.args = GetParam().args, .env = sb.env(), .out = Stdout::DevFull};
  const RunResult r = run(opts);
  EXPECT_TRUE(r.exited_with(1)) << r.describe();
  EXPECT_EQ(r.err, "Error writing to standard output: No space left on device (os error 28)\n");
}

INSTANTIATE_TEST_SUITE_P(Forms, E2eOutputFull,
                         ::testing::Values(Form{"Count", {"print"}}, Form{"Icon", {"print", "-i"}},
                                           Form{"Long", {"print", "-l"}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(E2eFailure, ClosedPipeEndsQuietly) {
  RunOptions opts{.args = {"print", "-l"}, .env = sb.env(), .out = Stdout::BrokenPipe};
  const RunResult r = run(opts);
  EXPECT_FALSE(r.timed_out);
  // Either ending is accepted: death by SIGPIPE, or a normal exit if the tool handles the failed
  // write itself. Standard error must stay empty in both cases, unlike on a full device.
  EXPECT_TRUE(r.signal == SIGPIPE || r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace e2e
