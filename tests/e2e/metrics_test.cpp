// `print -m`, the report in the Prometheus text exposition format: the
// sample system, hostile names and versions, and the error states, each
// also passed through `promtool check metrics`, the format's own checker.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <utility>

#include "crux_fixture.h"

namespace e2e {
namespace {

constexpr const char* kPromtool = "/usr/bin/promtool";
constexpr const char* kTimeSeries = "dovi_last_check_timestamp_seconds ";

std::string families(const std::string& pending, const std::string& info, int database,
                     int prt_get_conf, int cache_path, const std::string& missing = "") {
  return "# HELP dovi_updates_pending Installed packages whose version differs from the ports "
         "tree.\n"
         "# TYPE dovi_updates_pending gauge\n"
         "dovi_updates_pending " +
         pending +
         "\n"
         "# HELP dovi_update_info An installed package whose version differs from the ports "
         "tree, with its installed and available version.\n"
         "# TYPE dovi_update_info gauge\n" +
         info +
         "# HELP dovi_error 1 when the last check could not read the source named by reason, "
         "else 0.\n"
         "# TYPE dovi_error gauge\n"
         "dovi_error{reason=\"database\"} " +
         std::to_string(database) +
         "\n"
         "dovi_error{reason=\"prt_get_conf\"} " +
         std::to_string(prt_get_conf) +
         "\n"
         "dovi_error{reason=\"cache_path\"} " +
         std::to_string(cache_path) +
         "\n"
         "# HELP dovi_prtdir_missing 1 for each prtdir of prt-get.conf that is not a directory, "
         "so that no port is found there.\n"
         "# TYPE dovi_prtdir_missing gauge\n" +
         missing +
         "# HELP dovi_last_check_timestamp_seconds When the last check ran, in seconds since "
         "the Unix epoch.\n"
         "# TYPE dovi_last_check_timestamp_seconds gauge\n";
}

std::string info(const std::string& package, const std::string& installed,
                 const std::string& available) {
  return "dovi_update_info{package=\"" + package + "\",installed=\"" + installed +
         "\",available=\"" + available + "\"} 1\n";
}

class E2eMetrics : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (::access(kPromtool, X_OK) != 0) {
      if (in_ci()) FAIL() << "needed in CI: " << kPromtool << " (Debian package prometheus)";
      GTEST_SKIP() << "not installed: " << kPromtool;
    }
    sb.file("/etc/prt-get.conf", conf_text({"/usr/ports/core", "/usr/ports/opt"}));
    port(sb, "/usr/ports/core", "bash", "5.2.21", "1");
    port(sb, "/usr/ports/opt", "curl", "8.5.0", "1");
    port(sb, "/usr/ports/opt", "vim", "9.1", "1");
  }

  // Checks a run's metrics: `expected` followed by the time's series with a
  // second of the run, and nothing that promtool finds fault with.
  void expect_metrics(const RunResult& r, std::int64_t before, const std::string& expected) {
    const std::int64_t after = now();
    const std::size_t at = r.out.rfind(kTimeSeries);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(0, at), expected);
    const std::string seconds = r.out.substr(at + std::string(kTimeSeries).size());
    ASSERT_TRUE(!seconds.empty() && seconds.back() == '\n' &&
                seconds.find_first_not_of("0123456789") == seconds.size() - 1)
        << seconds;
    EXPECT_GE(std::stoll(seconds), before);
    EXPECT_LE(std::stoll(seconds), after);
    expect_promtool_passes(r.out);
  }

  // `promtool check metrics` reads the text on its standard input and says
  // nothing, with status 0, when the format and its naming rules hold.
  void expect_promtool_passes(const std::string& text) {
    const std::string input = sb.path("metrics.prom");
    write_file(input, text);
    const std::string command = std::string(kPromtool) + " check metrics <'" + input + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      said.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "promtool check metrics: status " << status << ": " << said << "\non:\n"
        << text;
    EXPECT_EQ(said, "");
  }
};

// bash is current, curl older than its port, ghost has no port, and vim has
// no version in the cache record the list comes from.
TEST_F(E2eMetrics, SampleSystem) {
  database(sb, {});
  write_file(sb.cache_file(),
             R"({"data":[["bash","5.2.21-1"],["curl","8.4.0-1"],["ghost","1.0-1"],["vim",null]],)"
             R"("timestamp":)" +
                 std::to_string(kDbTime + 10) + R"(,"db_mod_time":)" + std::to_string(kDbTime) +
                 "}");
  const std::string expected =
      families("3",
               info("curl", "8.4.0-1", "8.5.0-1") + info("ghost", "1.0-1", "N/A") +
                   info("vim", "unknown", "9.1-1"),
               0, 0, 0);
  for (const char* option : {"-m", "--metrics"}) {
    SCOPED_TRACE(option);
    const std::int64_t before = now();
    const RunResult r = run({"print", option});
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.err, "");
    expect_metrics(r, before, expected);
  }
  // Nothing to update: the count is 0 and no package has a series.
  database(sb, {{"bash", "5.2.21-1"}}, kDbTime + 20);
  const std::int64_t before = now();
  const RunResult r = run({"p", "-m", "-l"});
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  expect_metrics(r, before, families("0", "", 0, 0, 0));
}

// Quotes, backslashes and control characters in names and versions: the
// label escapes for the first two and a line feed, "?" for the others.
TEST_F(E2eMetrics, HostileNamesAndVersions) {
  using namespace std::string_literals;
  sb.file("/usr/ports/core/bash/Pkgfile", "version=5.\"3\\\x1B[2J\nrelease=1\"\\\x7F\n");
  sb.file("/var/lib/pkg/db",
          "bash\n5.2.21-1\n\nq\"uote\\d\n1\"\\-1\n\nnul\0esc\x1B]0;x\x07\n1-1\n\n"
          "c1\xC2\x9B\x7Ftab\tx\n1\t1\n\n"s,
          {.mtime = kDbTime});
  const std::string expected =
      families("4",
               info("bash", "5.2.21-1", "5.\\\"3\\\\?[2J-1\\\"\\\\?") +
                   info("q\\\"uote\\\\d", "1\\\"\\\\-1", "N/A") +
                   info("nul?esc?]0;x?", "1-1", "N/A") + info("c1??tab\tx", "1\t1", "N/A"),
               0, 0, 0);
  const std::int64_t before = now();
  const RunResult r = run({"print", "-m"});
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.err, "");
  expect_metrics(r, before, expected);

  // A line feed can reach a name only through the cache record's JSON.
  write_file(sb.cache_file(), R"({"data":[["line\nfeed\\n\"","1\n2"]],"timestamp":)" +
                                  std::to_string(kDbTime + 10) + R"(,"db_mod_time":)" +
                                  std::to_string(kDbTime) + "}");
  const std::int64_t again = now();
  const RunResult cached = run({"print", "-m"});
  EXPECT_TRUE(cached.exited_with(0)) << cached.describe();
  expect_metrics(cached, again,
                 families("1", info("line\\nfeed\\\\n\\\"", "1\\n2", "N/A"), 0, 0, 0));
}

// prtdir lines that prt-get reads otherwise, a trailing comment and a
// filter, name directories that are not there, and so does a regular
// file: each has its series, while the count and the errors stay as for
// any N/A port.
TEST_F(E2eMetrics, PrtdirsThatAreNoDirectoryAreNamed) {
  sb.file("/etc/prt-get.conf",
          "prtdir /usr/ports/core   # the core collection\n"
          "prtdir /usr/ports/opt\n"
          "prtdir /usr/local/ports/mine:dwm\n"
          "prtdir /usr/ports/plain\n");
  sb.file("/usr/ports/plain", "not a directory");
  port(sb, "/usr/local/ports/mine", "dwm", "6.5", "1");
  database(sb, {{"bash", "5.2.21-1"}, {"curl", "8.4.0-1"}, {"dwm", "6.4-1"}});
  const std::int64_t before = now();
  const RunResult r = run({"print", "-m"});
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.err, "");
  expect_metrics(r, before,
                 families("3",
                          info("bash", "5.2.21-1", "N/A") + info("curl", "8.4.0-1", "8.5.0-1") +
                              info("dwm", "6.4-1", "N/A"),
                          0, 0, 0,
                          "dovi_prtdir_missing{prtdir=\"/usr/ports/core   # the core "
                          "collection\"} 1\n"
                          "dovi_prtdir_missing{prtdir=\"/usr/local/ports/mine:dwm\"} 1\n"
                          "dovi_prtdir_missing{prtdir=\"/usr/ports/plain\"} 1\n"));
}

// The error states of `print -j`: the database or prt-get.conf unreadable
// gives its reason's gauge 1, with status 0 and the message of the other
// forms on standard error.
TEST_F(E2eMetrics, ErrorStates) {
  {
    SCOPED_TRACE("no database");
    const std::int64_t before = now();
    const RunResult r = run({"print", "-m"});
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.err,
              "Error fetching installed packages: IO error: No such file or directory (os "
              "error 2)\n");
    expect_metrics(r, before, families("0", "", 1, 0, 0));
  }
  {
    SCOPED_TRACE("no prt-get.conf");
    database(sb, {{"bash", "5.2.21-1"}, {"curl", "8.4.0-1"}});
    sb.remove("/etc/prt-get.conf");
    const std::int64_t before = now();
    const RunResult r = run({"print", "-m"});
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.err, "");
    expect_metrics(
        r, before,
        families("2", info("bash", "5.2.21-1", "N/A") + info("curl", "8.4.0-1", "N/A"), 0, 1, 0));
  }
  {
    SCOPED_TRACE("cache path cannot be set up");
    write_file(sb.path("home/plain"), "a regular file");
    const std::int64_t before = now();
    const RunResult r =
        run({.args = {"print", "-m"},
             .env = {{"HOME", sb.home()}, {"XDG_CACHE_HOME", sb.path("home/plain/cache")}}});
    EXPECT_TRUE(r.exited_with(101)) << r.describe();
    EXPECT_EQ(r.err, "Failed to create cache file path: Not a directory (os error 20)\n");
    expect_metrics(r, before, families("0", "", 0, 0, 1));
  }
}

}  // namespace
}  // namespace e2e
