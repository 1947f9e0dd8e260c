// A package database in the shape that pkgutils writes it: records sorted by
// byte value, each ended by exactly one empty line, the file ending in
// "\n\n", mode 0444, and file names stored raw, so that a package may hold
// lines of white space, Latin-1 bytes, tabs and leading or trailing spaces.
// Only an empty line ends a record.
#include <functional>

#include "crux_fixture.h"

namespace e2e {
namespace {

// A package that ships top-level files named "\t", " ", U+00A0 and "été",
// beside names with a tab and with leading and trailing spaces, in the order
// pkgutils keeps a file list (by byte value). zlib after it is a real
// package whose port is newer.
const std::string kOddNames =
    "odd-names\n1.0-1\n"
    "\t\n \netc/\netc/ leading.conf\netc/tab\there.conf\netc/trailing.conf \n"
    "\xC2\xA0\n\xC3\xA9t\xC3\xA9\n\n";

const std::string kRealDb =
    "bash\n5.2.21-1\nbin/\nbin/bash\nusr/\nusr/share/\nusr/share/doc/\n"
    "usr/share/doc/caf\xE9.txt\n\n"
    "curl\n8.4.0-1\nusr/\nusr/bin/\nusr/bin/curl\n\n" +
    kOddNames + "zlib\n1.3-1\nusr/\nusr/lib/\nusr/lib/libz.so\n\n";

struct ShapeCase {
  std::string name;
  std::string db;
  std::string out;   // `print -l`
  std::string data;  // "data" of the cache file written
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class E2eDatabaseShape : public SandboxTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(E2eDatabaseShape, EveryRecordIsOnePackage) {
  sb.file("/etc/prt-get.conf", conf_text({"/usr/ports/core", "/usr/ports/opt"}));
  port(sb, "/usr/ports/core", "bash", "5.2.21", "1");
  port(sb, "/usr/ports/opt", "odd-names", "1.0", "1");
  port(sb, "/usr/ports/core", "zlib", "1.3.1", "1");
  sb.file("/var/lib/pkg/db", GetParam().db, {.mtime = kDbTime, .mode = 0444});
  const RunResult r = run({"print", "-l"});
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, "");
  const auto cache = read_file(sb.cache_file());
  ASSERT_TRUE(cache.has_value());
  EXPECT_EQ(cache->substr(0, cache->find(",\"timestamp\":")), "{\"data\":" + GetParam().data);
}

INSTANTIATE_TEST_SUITE_P(
    Databases, E2eDatabaseShape,
    ::testing::Values(
        ShapeCase{"AsPkgutilsWritesIt", kRealDb,
                  kHeader + row("curl", "8.4.0-1", "N/A") + row("zlib", "1.3-1", "1.3.1-1"),
                  R"([["bash","5.2.21-1"],["curl","8.4.0-1"],["odd-names","1.0-1"],)"
                  R"(["zlib","1.3-1"]])"},
        // The same records with CR LF line ends: a lone CR before the LF is
        // an empty line too.
        ShapeCase{"WithCrLfLineEnds",
                  "bash\r\n5.2.21-1\r\nbin/bash\r\n \r\n\r\nzlib\r\n1.3-1\r\n\t\r\n\r\n",
                  kHeader + row("zlib", "1.3-1", "1.3.1-1"),
                  R"([["bash","5.2.21-1"],["zlib","1.3-1"]])"},
        // Runs of empty lines are one separator, and empty lines before the
        // first record are skipped.
        ShapeCase{"RunsOfEmptyLines", "\n\n\r\nbash\n5.2.21-1\n\n\n\r\n\nzlib\n1.3-1\n\n\n",
                  kHeader + row("zlib", "1.3-1", "1.3.1-1"),
                  R"([["bash","5.2.21-1"],["zlib","1.3-1"]])"},
        // Where a name is expected, a line of white space is the name.
        ShapeCase{"WhiteSpaceWhereANameIsExpected", "\n \t\n1-1\n\nzlib\n1.3-1\n\n",
                  kHeader + row(" \t", "1-1", "N/A") + row("zlib", "1.3-1", "1.3.1-1"),
                  R"([[" \t","1-1"],["zlib","1.3-1"]])"}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace e2e
