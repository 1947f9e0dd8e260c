// The print paths under valgrind's memcheck: no memory error and no leak
// of the tool's own, with a cold cache, a warm one, a failing cache write
// and the usage and invalid-mode exits.  A sanitizer build checks itself
// and valgrind cannot run it: scripts/test.sh leaves these cases out of that
// pass by their label, memcheck, and a direct run there skips them.
#include <unistd.h>

#include "crux_fixture.h"

namespace e2e {
namespace {

constexpr const char* kValgrind = "/usr/bin/valgrind";

const Packages kInstalled = {{"bash", "5.2.21-1"}, {"curl", "8.4.0-1"}, {"zlib", "1.2.13-1"}};
const std::string kReport =
    kHeader + row("curl", "8.4.0-1", "N/A") + row("zlib", "1.2.13-1", "1.3.1-1");

enum class Cache { Cold, Warm, Directory };

struct MemcheckCase {
  std::string name;
  Cache cache;
  std::vector<std::string> args;
  std::string out, err;
  int status = 0;
};

void PrintTo(const MemcheckCase& c, std::ostream* os) { *os << c.name; }

class E2eMemcheck : public SandboxTest, public ::testing::WithParamInterface<MemcheckCase> {
 protected:
  void SetUp() override {
#ifdef DOVI_SANITIZED_BINARY
    GTEST_SKIP() << "sanitizer build: AddressSanitizer and LeakSanitizer check these runs";
#endif
    SandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (::access(kValgrind, X_OK) != 0) {
      if (in_ci()) FAIL() << "needed in CI: " << kValgrind;
      GTEST_SKIP() << "not installed: " << kValgrind;
    }
    sb.file("/etc/prt-get.conf", conf_text({"/usr/ports/core", "/usr/ports/opt"}));
    port(sb, "/usr/ports/core", "bash", "5.2.21", "1");
    port(sb, "/usr/ports/opt", "zlib", "1.3.1", "1");
    database(sb, kInstalled);
  }
};

TEST_P(E2eMemcheck, RunIsClean) {
  const MemcheckCase& c = GetParam();
  if (c.cache == Cache::Warm) {
    const RunResult first = run({"print"});
    ASSERT_TRUE(first.exited_with(0)) << first.describe();
    ASSERT_TRUE(exists(sb.cache_file()));
    // Other content at the same time: a run that reads the database shows it.
    database(sb, {{"other", "1.0-1"}});
  } else if (c.cache == Cache::Directory) {
    sb.mkdir(sb.cache_file());
  }
  const auto cache_before = read_file(sb.cache_file());

  RunOptions opts{.args = {"-q", "--error-exitcode=99", "--leak-check=full",
                           "--errors-for-leak-kinds=definite,indirect", default_program()},
                  .env = sb.env(),
                  .program = kValgrind,
                  .timeout_seconds = 300};
  opts.args.insert(opts.args.end(), c.args.begin(), c.args.end());
  const std::int64_t before = now();
  const RunResult r = run(opts);
  const std::int64_t after = now();
  EXPECT_TRUE(r.exited_with(c.status)) << r.describe();
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  if (c.cache == Cache::Cold) {
    expect_written_cache(read_file(sb.cache_file()), data_json(kInstalled), kDbTime, before, after);
  } else if (c.cache == Cache::Warm) {
    EXPECT_EQ(read_file(sb.cache_file()), cache_before);
  }
}

const std::string kUsage = "Usage: dovi [notify|print]\n";
const std::string kDirectoryError =
    "Error writing cache file: IO error: Is a directory (os error 21)\n";

INSTANTIATE_TEST_SUITE_P(
    Paths, E2eMemcheck,
    ::testing::Values(
        MemcheckCase{"ColdCount", Cache::Cold, {"print"}, "2\n", ""},
        MemcheckCase{"ColdLong", Cache::Cold, {"print", "-l"}, kReport, ""},
        MemcheckCase{"WarmLong", Cache::Warm, {"print", "-l"}, kReport, ""},
        MemcheckCase{"WarmIcon", Cache::Warm, {"p", "--icon"}, "\xF3\xB0\x9A\xB0 2\n", ""},
        MemcheckCase{
            "CacheWriteFails", Cache::Directory, {"print", "-l"}, kReport, kDirectoryError},
        MemcheckCase{"ColdUsage", Cache::Cold, {}, "", kUsage, 1},
        MemcheckCase{"WarmUsage", Cache::Warm, {}, "", kUsage, 1},
        MemcheckCase{"InvalidMode",
                     Cache::Warm,
                     {"Print"},
                     "",
                     "Invalid mode: Print. Use 'notify' or 'print'.\n",
                     1}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace e2e
