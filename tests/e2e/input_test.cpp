// Bad input in the package database, the prt-get configuration and
// Pkgfiles never stops a run: it gives the readers' defaults.
#include <functional>

#include "crux_fixture.h"

namespace e2e {
namespace {

// Runs the program once per case in a sandbox whose database, configuration or Pkgfile is damaged,
// then checks its output and the cache file it leaves. The test body first lays down a good
// configuration and a bash 5.2.21-1 port, and the case's setup then overwrites what it wants to
// spoil. Each setup has to write the database itself through db(), since the body does not. Where
// bash is in the expected cache data but has no row, its port was still found and its version
// matched.
struct InputCase {
  InputCase(std::string n, std::function<void(Sandbox&)> s, std::string o, std::string d,
            bool c = false)
      : name(std::move(n)), setup(std::move(s)), out(std::move(o)), data(std::move(d)), count(c) {}
  std::string name;
  std::function<void(Sandbox&)> setup;
  std::string out;   // standard output of `print -l`, or of `print` with count
  std::string data;  // "data" of the cache file written
  bool count;        // run the count form (for huge names)
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of InputCase; without
// it a failure would show the parameter as raw bytes.
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class E2eInput : public SandboxTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(E2eInput, GivesTheDefaults) {
  sb.file("/etc/prt-get.conf", conf_text({"/usr/ports/core"}));
  port(sb, "/usr/ports/core", "bash", "5.2.21", "1");
  GetParam().setup(sb);
  // The cache holds a time taken during the run, so it is checked against a range and not one
  // value.
  const std::int64_t before = now();
  const RunResult r = run(GetParam().count ? std::vector<std::string>{"print"}
                                           : std::vector<std::string>{"print", "-l"});
  const std::int64_t after = now();
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, "");
  expect_written_cache(read_file(sb.cache_file()), GetParam().data, kDbTime, before, after);
}

void db(Sandbox& sb, const std::string& text) {
  sb.file("/var/lib/pkg/db", text, {.mtime = kDbTime});
}

// Gives 64 * 256 = 16384 bytes. Line feeds lie 256 bytes apart, so there is no empty line to end a
// record: the name would be bytes 0 to 9, and the next line, the version, holds bytes from 0x80 up
// that are not UTF-8.
std::string garbage() {
  std::string s;
  for (int i = 0; i < 64; ++i)
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

// In InvalidUtf8VersionSkipsTheRecord no empty line follows the bad version, so the bash lines
// still belong to the record of b and are dropped with it.
INSTANTIATE_TEST_SUITE_P(
    Files, E2eInput,
    ::testing::Values(
        InputCase{"DatabaseEmpty", [](Sandbox& sb) { db(sb, ""); }, kHeader, "[]"},
        InputCase{"DatabaseEmptyLinesOnly", [](Sandbox& sb) { db(sb, "\n\n\r\n\n"); }, kHeader,
                  "[]"},
        InputCase{"DatabaseBinaryGarbage", [](Sandbox& sb) { db(sb, garbage()); }, kHeader, "[]"},
        InputCase{
            "DatabaseMegabyteLine",
            [](Sandbox& sb) { db(sb, std::string(1 << 20, 'a') + "\n1.0-1\n\nbash\n5.2.21-1\n"); },
            "0\n", R"([["bash","5.2.21-1"]])", true},
        InputCase{"CrLfEverywhere",
                  [](Sandbox& sb) {
                    // The last record has no empty line after it and still counts. A carriage
                    // return left on any value would show up in the cache data or make bash differ
                    // from its port.
                    db(sb, "bash\r\n5.2.21-1\r\nusr/bin/bash\r\n\r\ncurl\r\n8.4.0-1\r\n");
                    sb.file("/etc/prt-get.conf", "prtdir /usr/ports/core\r\n");
                    sb.file("/usr/ports/core/bash/Pkgfile", "version=5.2.21\r\nrelease=1\r\n");
                  },
                  kHeader + row("curl", "8.4.0-1", "N/A"),
                  R"([["bash","5.2.21-1"],["curl","8.4.0-1"]])"},
        InputCase{
            "InvalidUtf8AmongIgnoredLinesSpoilsNothing",
            [](Sandbox& sb) {
              db(sb, "a\n1-1\n\nb\n2-1\n\nbash\n5.2.21-1\nusr/\xFF\xFE\nx\n\nd\n4-1\n");
            },
            kHeader + row("a", "1-1", "N/A") + row("b", "2-1", "N/A") + row("d", "4-1", "N/A"),
            R"([["a","1-1"],["b","2-1"],["bash","5.2.21-1"],["d","4-1"]])"},
        InputCase{"InvalidUtf8VersionSkipsTheRecord",
                  [](Sandbox& sb) { db(sb, "a\n1-1\n\nb\n\xC3\x28\nbash\n5.2.21-1\n\n"); },
                  kHeader + row("a", "1-1", "N/A"), R"([["a","1-1"]])"},
        InputCase{"InvalidUtf8InPkgfile",
                  [](Sandbox& sb) {
                    db(sb, db_text({{"bash", "5.2.21-1"}}));
                    sb.file("/usr/ports/core/bash/Pkgfile",
                            "# caf\xE9\nversion=5.2.21\nrelease=1\n");
                  },
                  kHeader, R"([["bash","5.2.21-1"]])"},
        InputCase{"InvalidUtf8InConfigurationIsSkipped",
                  [](Sandbox& sb) {
                    db(sb, db_text({{"bash", "5.2.21-1"}}));
                    // The bad line comes first, so a reader that gave up there would miss the
                    // prtdir and list bash as N/A.
                    sb.file("/etc/prt-get.conf", "# \xFF\nprtdir /usr/ports/core\n");
                  },
                  kHeader, R"([["bash","5.2.21-1"]])"},
        InputCase{"EmptyPkgfileAndConfiguration",
                  [](Sandbox& sb) {
                    db(sb, db_text({{"bash", "5.2.21-1"}, {"zsh", "5.9-1"}}));
                    sb.file("/usr/ports/core/bash/Pkgfile", "");
                    sb.file("/etc/prt-get.conf", "");
                  },
                  kHeader + row("bash", "5.2.21-1", "N/A") + row("zsh", "5.9-1", "N/A"),
                  R"([["bash","5.2.21-1"],["zsh","5.9-1"]])"}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace e2e
