// The cache record against a changing database and a cache directory that
// others can reach: the record carries the time of the very file that was
// read, and dovi.json is trusted only as the user's own unshared regular
// file.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "crux_fixture.h"

namespace e2e {
namespace {

class E2eCacheWrite : public BashAndCurlTest {};

// The database is replaced by rename between the run's status call on its
// path and its open (forced by the preloaded shim): the record pairs the
// list that was read with that file's own time, never with the time of the
// file it replaced.
TEST_F(E2eCacheWrite, RecordCarriesTheTimeOfTheDatabaseThatWasRead) {
  sb.file("/var/lib/pkg/db.next", "zlib\n1.3-1\nusr/lib/libz.so\n\n", {.mtime = kDbTime + 50});
  // A sanitizer build's runtime would refuse to come after the shim.
  RunOptions opts{
      .args = {"LD_PRELOAD=" DOVI_DATABASE_SWAP_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
               default_program(), "print", "-l"},
      .env = sb.env(),
      .program = "/usr/bin/env"};
#ifdef DOVI_SANITIZED_BINARY
  // AddressSanitizer wants its runtime first among the loaded libraries;
  // the shim, which only wraps openat, may come before it.
  opts.args.insert(opts.args.begin(), "ASAN_OPTIONS=verify_asan_link_order=0");
#endif
  const std::int64_t before = now();
  const RunResult r = run(opts);
  const std::int64_t after = now();
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, kHeader + row("zlib", "1.3-1", "N/A"));
  EXPECT_EQ(r.err, "");
  expect_written_cache(read_file(sb.cache_file()), R"([["zlib","1.3-1"]])", kDbTime + 50, before,
                       after);
}

const std::string kPlanted = R"({"data":[["zsh","5.9-1"]],"timestamp":)" +
                             std::to_string(kDbTime + 10) + R"(,"db_mod_time":)" +
                             std::to_string(kDbTime) + "}";

mode_t mode_of(const std::string& host_path) {
  struct stat st {};
  return ::lstat(host_path.c_str(), &st) == 0 ? st.st_mode : 0;
}

struct TrustCase {
  std::string name;
  std::function<void(Sandbox&)> setup;
  std::string umask;  // of the run
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

class E2eCacheTrust : public BashAndCurlTest, public ::testing::WithParamInterface<TrustCase> {};

// A record that another user could have written, or that lies behind a
// link, is not believed: the database is read, and dovi.json becomes a
// regular file of mode 0644 that only its owner can write, whatever the
// umask allows.
TEST_P(E2eCacheTrust, OnlyTheUsersOwnUnsharedFileIsBelieved) {
  GetParam().setup(sb);
  const std::int64_t before = now();
  const RunResult r =
      run(RunOptions{.args = {"-c", "umask " + GetParam().umask + "; exec \"$DOVI\" print -l"},
                     .env =
                         [&] {
                           auto env = sb.env();
                           env["DOVI"] = default_program();
                           return env;
                         }(),
                     .program = "/bin/sh"});
  const std::int64_t after = now();
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, kBashAndCurlReport);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(mode_of(sb.cache_file()), S_IFREG | 0644);
  expect_written_cache(read_file(sb.cache_file()), data_json(kBashAndCurl), kDbTime, before, after);
}

INSTANTIATE_TEST_SUITE_P(
    Files, E2eCacheTrust,
    ::testing::Values(
        TrustCase{"NoCacheUnderUmask000", [](Sandbox&) {}, "000"},
        TrustCase{"WorldWritableRecord",
                  [](Sandbox& sb) { write_file(sb.cache_file(), kPlanted, {.mode = 0666}); },
                  "022"},
        TrustCase{"GroupWritableRecord",
                  [](Sandbox& sb) { write_file(sb.cache_file(), kPlanted, {.mode = 0664}); },
                  "022"},
        // The link's target, a valid record of the user's own, keeps its
        // bytes.
        TrustCase{"LinkToTheUsersOwnRecord",
                  [](Sandbox& sb) {
                    write_file(sb.path("elsewhere.json"), kPlanted);
                    ASSERT_EQ(::symlink(sb.path("elsewhere.json").c_str(), sb.cache_file().c_str()),
                              0);
                  },
                  "022"}),
    [](const auto& param_info) { return param_info.param.name; });

// Under umask 002 the new file is still one that is believed: the next run
// takes the list from it.
TEST_F(E2eCacheWrite, FileWrittenUnderUmask002IsBelievedNextTime) {
  RunOptions opts{
      .args = {"-c", "umask 002; exec \"$DOVI\" print -l"}, .env = sb.env(), .program = "/bin/sh"};
  opts.env["DOVI"] = default_program();
  const RunResult first = run(opts);
  EXPECT_TRUE(first.exited_with(0)) << first.describe();
  EXPECT_EQ(mode_of(sb.cache_file()), S_IFREG | 0644);
  sb.remove("/var/lib/pkg/db");  // a second run that read it would fail
  sb.file("/var/lib/pkg/db", "", {.mtime = kDbTime});
  const RunResult second = run(opts);
  EXPECT_TRUE(second.exited_with(0)) << second.describe();
  EXPECT_EQ(second.out, kBashAndCurlReport);
}

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename());
  }
  return names;
}

// Under `ulimit -f 0` the cache write fails rather than killing the run: the
// failure is reported, the report printed, and no file is left.
TEST_F(E2eCacheWrite, WritePastTheFileSizeLimitIsReportedAndLeavesNoFile) {
  RunOptions opts{.args = {"-c", "ulimit -f 0; exec \"$DOVI\" print -l"},
                  .env = sb.env(),
                  .program = "/bin/sh"};
  opts.env["DOVI"] = default_program();
  const RunResult r = run(opts);
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, kBashAndCurlReport);
  EXPECT_EQ(r.err, "Error writing cache file: IO error: File too large (os error 27)\n");
  EXPECT_EQ(names_in(sb.cache_home()), std::set<std::string>{});
}

// A temporary file that a killed run left two minutes ago is removed by the
// next write; one written ten seconds ago may belong to a run still writing
// and stays.
TEST_F(E2eCacheWrite, StaleTemporaryFileIsRemovedByTheNextWrite) {
  write_file(sb.cache_home() + "/.dovi.json.k1LLed", "{\"data\":[[\"partial\"",
             {.mtime = now() - 120});
  write_file(sb.cache_home() + "/.dovi.json.Wr1tes", "{\"data\":[", {.mtime = now() - 10});
  const RunResult r = run({"print", "-l"});
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, kBashAndCurlReport);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(names_in(sb.cache_home()), (std::set<std::string>{".dovi.json.Wr1tes", "dovi.json"}));
}

}  // namespace
}  // namespace e2e
