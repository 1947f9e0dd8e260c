// The print forms and the command-line dispatch, run against a small system:
// one package up to date, one with a newer port, one with an older port and
// one in no collection.
#include "crux_fixture.h"

namespace e2e {
namespace {

// The installed version is compared with the port's version and release joined by a dash, and any
// difference counts, not only a newer port. curl (8.4.0-1 against 8.5.0-1), zlib (1.3-2 against
// 1.2.13-1) and ghost (no port) make the 3 the tests below expect.
class E2ePrint : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it is checked
    // here before the sandbox is used.
    if (IsSkipped() || HasFatalFailure()) return;
    sb.file("/etc/prt-get.conf", conf_text({"/usr/ports/core", "/usr/ports/opt"}));
    port(sb, "/usr/ports/core", "bash", "5.2.21", "1");
    port(sb, "/usr/ports/opt", "curl", "8.5.0", "1");
    port(sb, "/usr/ports/core", "zlib", "1.2.13", "1");
    database(sb,
             {{"bash", "5.2.21-1"}, {"curl", "8.4.0-1"}, {"zlib", "1.3-2"}, {"ghost", "1.0-1"}});
  }
};

// Rows follow the database's order and leave out bash, which is current. Each pads the name to 20
// characters and both versions to 15, with one space between fields: "curl" takes 16 spaces,
// "8.4.0-1" takes 8.
const std::string kLong = kHeader + "curl" + sp(16) + " " + "8.4.0-1" + sp(8) + " " + "8.5.0-1" +
                          sp(8) + "\n" + "zlib" + sp(16) + " " + "1.3-2" + sp(10) + " " +
                          "1.2.13-1" + sp(7) + "\n" + "ghost" + sp(15) + " " + "1.0-1" + sp(10) +
                          " " + "N/A" + sp(12) + "\n";
// The space before the count also ends the last hex escape, which would otherwise take in the
// digit 3.
const std::string kIcon = "\xF3\xB0\x9A\xB0 3\n";

struct PrintCase {
  std::string name;
  std::vector<std::string> args;
  std::string out;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in place of a dump
// of the struct.
void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class E2ePrintForms : public E2ePrint, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(E2ePrintForms, WritesTheFormItsOptionSelects) {
  const RunResult r = run(GetParam().args);
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, "");
}

// Only the argument right after the mode selects a form: "--long -i" stays long, and "count extra
// -l" stays a count. An unknown, empty or wrongly capitalised option falls back to the count with
// status 0 and no message.
INSTANTIATE_TEST_SUITE_P(
    Forms, E2ePrintForms,
    ::testing::Values(PrintCase{"Count", {"print"}, "3\n"}, PrintCase{"CountAlias", {"p"}, "3\n"},
                      PrintCase{"IconShort", {"print", "-i"}, kIcon},
                      PrintCase{"IconLong", {"print", "--icon"}, kIcon},
                      PrintCase{"IconAliasWithMoreArguments", {"p", "--icon", "-l", "x"}, kIcon},
                      PrintCase{"LongShort", {"print", "-l"}, kLong},
                      PrintCase{"LongLong", {"p", "--long"}, kLong},
                      PrintCase{"LongFollowedByIcon", {"print", "--long", "-i"}, kLong},
                      PrintCase{"UnknownOption", {"print", "-x"}, "3\n"},
                      PrintCase{"OptionCaseMatters", {"print", "--Long"}, "3\n"},
                      PrintCase{"EmptyOption", {"print", ""}, "3\n"},
                      PrintCase{"ExtraArguments", {"print", "count", "extra", "-l"}, "3\n"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(E2ePrint, HeaderLineIs52Characters) {
  // The 52 characters are 20 + 1 + 15 + 1 + 15, and the line feed makes 53. The text is spelled
  // out below because the other tests take it from kHeader.
  ASSERT_EQ(kHeader.size(), 53u);
  const RunResult r = run({"print", "-l"});
  ASSERT_GE(r.out.size(), 53u) << r.describe();
  EXPECT_EQ(r.out.substr(0, 53), "Port                 Version         Available      \n");
}

// Field widths count characters; longer values are written whole and push
// the following fields right.
TEST_F(E2ePrint, LongFormWidths) {
  sb.file("/etc/prt-get.conf", conf_text({"/usr/ports/core"}));
  port(sb, "/usr/ports/core", "stamp", "2024.01.01.123456", "10");
  // The name of 5 characters and 7 bytes tells the two ways of counting apart: it gets 15 spaces,
  // where counting bytes would give 13.
  database(sb, {{"abcdefghijklmnopqrstuvwxy", "1.0-1"},  // 25 characters
                {"abcdefghijklmnopqrst", "1.0-1"},       // 20
                {"abcdefghijklmnopqrs", "1.0-1"},        // 19
                {"p\xC3\xA4st\xC3\xA9", "1.0-1"},        // 5 characters, 7 bytes
                {"x", "1.0.0-alpha.12345-1"},            // version of 19
                {"stamp", "1-1"}});                      // available of 20
  const RunResult r = run({"print", "--long"});
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, kHeader +
                       "abcdefghijklmnopqrstuvwxy"
                       " "
                       "1.0-1" +
                       sp(10) + " " + "N/A" + sp(12) + "\n" +
                       "abcdefghijklmnopqrst"
                       " "
                       "1.0-1" +
                       sp(10) + " " + "N/A" + sp(12) + "\n" + "abcdefghijklmnopqrs" + sp(1) + " " +
                       "1.0-1" + sp(10) + " " + "N/A" + sp(12) + "\n" + "p\xC3\xA4st\xC3\xA9" +
                       sp(15) + " " + "1.0-1" + sp(10) + " " + "N/A" + sp(12) + "\n" + "x" +
                       sp(19) + " " +
                       "1.0.0-alpha.12345-1"
                       " "
                       "N/A" +
                       sp(12) + "\n" + "stamp" + sp(15) + " " + "1-1" + sp(12) + " " +
                       "2024.01.01.123456-10"
                       "\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(E2ePrint, EmptyReport) {
  // This replaces the database before the first run. After a run, new content with the same
  // modification time would go unseen, as the cached list would still be used.
  database(sb, {{"bash", "5.2.21-1"}});
  EXPECT_EQ(run({"print"}).out, "0\n");
  EXPECT_EQ(run({"print", "-i"}).out, "\xF3\xB0\x9A\xB0 0\n");
  EXPECT_EQ(run({"print", "-l"}).out, kHeader);
}

// The report, and with it the cache file, is built before the command line
// is looked at.
TEST_F(E2ePrint, NoModeGivesUsageAfterWritingTheCache) {
  RunOptions opts;
  opts.argv0 = "renamed-tool";  // the message does not use the program's name
  opts.env = sb.env();
  const std::int64_t before = now();
  const RunResult r = run(opts);
  const std::int64_t after = now();
  EXPECT_TRUE(r.exited_with(1)) << r.describe();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Usage: dovi [notify|print]\n");
  // The cache holds every installed package, bash included, and not just those the report lists.
  // Its timestamp must fall between the two clock readings.
  expect_written_cache(
      read_file(sb.cache_file()),
      data_json({{"bash", "5.2.21-1"}, {"curl", "8.4.0-1"}, {"zlib", "1.3-2"}, {"ghost", "1.0-1"}}),
      kDbTime, before, after);
}

class E2eInvalidMode : public E2ePrint, public ::testing::WithParamInterface<std::string> {};

TEST_P(E2eInvalidMode, IsNamedInTheMessage) {
  // The valid option after the mode must not rescue it. An empty mode is still an argument, so it
  // gets this message and not the usage line.
  const RunResult r = run({GetParam(), "-l"});
  EXPECT_TRUE(r.exited_with(1)) << r.describe();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Invalid mode: " + GetParam() + ". Use 'notify' or 'print'.\n");
  EXPECT_TRUE(exists(sb.cache_file()));
}

// GoogleTest accepts only letters, digits and underscores in these names, so values such as "" and
// "print " cannot name themselves. The names are matched by position: keep them in the order of
// the values below, and add one for each new value, or the index runs past the array.
std::string mode_case_name(const ::testing::TestParamInfo<std::string>& info) {
  static const char* const names[] = {"CapitalPrint", "CapitalN",      "NotifyWithMore",
                                      "Empty",        "TrailingSpace", "OptionAsMode"};
  return names[info.index];
}

// Modes match exactly: a capital, a longer word or a trailing space is enough to be refused.
INSTANTIATE_TEST_SUITE_P(Modes, E2eInvalidMode,
                         ::testing::Values("Print", "N", "notifyx", "", "print ", "-l"),
                         mode_case_name);

}  // namespace
}  // namespace e2e
