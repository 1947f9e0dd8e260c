// A package database that holds bytes that are not UTF-8 or lines of any
// length: no run grows without bound, and a stray byte spoils at most its
// own record.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "crux_fixture.h"

namespace e2e {
namespace {

struct ContentCase {
  std::string name;
  std::string db;
  std::string count;  // standard output of `print`
  std::string data;   // "data" of the cache file written
};

void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

class E2eDatabaseContent : public SandboxTest, public ::testing::WithParamInterface<ContentCase> {};

// bash and zlib have ports at their installed versions, coreutils' port is
// newer and curl has none: a complete list counts 2.
TEST_P(E2eDatabaseContent, SpoilsOnlyItsRecord) {
  sb.file("/etc/prt-get.conf", conf_text({"/usr/ports/core"}));
  port(sb, "/usr/ports/core", "bash", "5.2.21", "1");
  port(sb, "/usr/ports/core", "coreutils", "9.5", "1");
  port(sb, "/usr/ports/core", "zlib", "1.3", "1");
  sb.file("/var/lib/pkg/db", GetParam().db, {.mtime = kDbTime});
  for (int pass = 0; pass < 2; ++pass) {  // from the database, then from the cache
    const std::int64_t before = now();
    const RunResult r =
        run(RunOptions{.args = {"print"}, .env = sb.env(), .timeout_seconds = kHangGuardSeconds});
    const std::int64_t after = now();
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, GetParam().count) << "pass " << pass;
    EXPECT_EQ(r.err, "");
    if (pass == 0)
      expect_written_cache(read_file(sb.cache_file()), GetParam().data, kDbTime, before, after);
  }
}

const std::string kCoreutils = "coreutils\n9.4-1\nusr/bin/cat\nusr/bin/ls\n\n";
const std::string kCurl = "curl\n8.4.0-1\nusr/bin/curl\nusr/lib/libcurl.so\n\n";
const std::string kZlib = "zlib\n1.3-1\nusr/include/zlib.h\nusr/lib/libz.so\n\n";
const std::string kLongName(5000, 'n');

INSTANTIATE_TEST_SUITE_P(
    Lines, E2eDatabaseContent,
    ::testing::Values(
        ContentCase{"Latin1PathInAFileList",
                    "bash\n5.2.21-1\nbin/bash\nusr/share/doc/caf\xE9\nusr/share/man/\n\n" +
                        kCoreutils + kCurl + kZlib,
                    "2\n",
                    R"([["bash","5.2.21-1"],["coreutils","9.4-1"],["curl","8.4.0-1"],)"
                    R"(["zlib","1.3-1"]])"},
        // Its file lines are never taken as packages.
        ContentCase{"Latin1VersionLine",
                    "bash\n5.2.21\xE9-1\nbin/\nbin/bash\n\n" + kCoreutils + kCurl + kZlib, "2\n",
                    R"([["coreutils","9.4-1"],["curl","8.4.0-1"],["zlib","1.3-1"]])"},
        ContentCase{"OverLongNameLine",
                    "bash\n5.2.21-1\nbin/bash\n\n" + kLongName + "\n1.0-1\nusr/bin/n\n\n" +
                        kCoreutils + kCurl + kZlib,
                    "2\n",
                    R"([["bash","5.2.21-1"],["coreutils","9.4-1"],["curl","8.4.0-1"],)"
                    R"(["zlib","1.3-1"]])"}),
    [](const auto& param_info) { return param_info.param.name; });

class E2eHugeDatabase : public SandboxTest {};

// A database that ends in 256 MiB without a line feed: that last line is a
// name far over the limit, read to its end through a bounded buffer.
TEST_F(E2eHugeDatabase, OneHugeLineKeepsMemoryBounded) {
  sb.file("/etc/prt-get.conf", conf_text({"/usr/ports/core"}));
  sb.file("/var/lib/pkg/db", db_text({{"bash", "5.2.21-1"}}), {.mtime = kDbTime});
  const RunResult small = run(RunOptions{.args = {"print"}, .env = sb.env()});
  EXPECT_EQ(small.out, "1\n") << small.describe();

  ::unlink(sb.cache_file().c_str());
  const std::string db = sb.upper("/var/lib/pkg/db");
  ASSERT_EQ(::truncate(db.c_str(), 256 << 20), 0) << std::strerror(errno);
  const RunResult huge = run(RunOptions{.args = {"print"}, .env = sb.env()});
  EXPECT_TRUE(huge.exited_with(0)) << huge.describe();
  EXPECT_EQ(huge.out, "1\n");  // bash, without a port
  EXPECT_EQ(huge.err, "");
#ifndef DOVI_SANITIZED_BINARY
  EXPECT_LT(huge.max_rss_kib - small.max_rss_kib, 16 * 1024) << "memory grows with the line";
#endif
}

}  // namespace
}  // namespace e2e
