// The package database when it cannot be read, when it is replaced, and
// when it is very large.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "crux_fixture.h"

namespace e2e {
namespace {

const Packages& kInstalled = kBashAndCurl;
const std::string& kReport = kBashAndCurlReport;
const std::string kValidRecord = R"({"data":[["bash","0.1-1"]],"timestamp":)" +
                                 std::to_string(kDbTime + 10) + R"(,"db_mod_time":)" +
                                 std::to_string(kDbTime) + "}";

class E2eDatabaseFault : public BashAndCurlTest {
 protected:
  // Runs both forms with `opts`, and checks the header-only report and the
  // one line that says why.
  void expect_no_packages(RunOptions opts, const std::string& err) {
    for (const auto& [args, out] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"print", "-l"}, kHeader}, {{"print"}, "0\n"}}) {
      opts.args = args;
      const RunResult r = run(opts);
      EXPECT_TRUE(r.exited_with(0)) << r.describe();
      EXPECT_EQ(r.out, out);
      EXPECT_EQ(r.err, err);
    }
  }
};

// Without a database the cache is not used, and not touched.
TEST_F(E2eDatabaseFault, DatabaseMissing) {
  sb.remove("/var/lib/pkg/db");
  write_file(sb.cache_file(), kValidRecord);
  expect_no_packages(
      RunOptions{.env = sb.env()},
      "Error fetching installed packages: IO error: No such file or directory (os error 2)\n");
  EXPECT_EQ(read_file(sb.cache_file()), kValidRecord);
}

// A database that the user may not read gives the header alone, and no
// cache file is written from it.
TEST_F(E2eDatabaseFault, DatabaseUnreadable) {
  DOVI_E2E_REQUIRE_UID_SWITCH();
  sb.file("/var/lib/pkg/db", db_text(kInstalled), {.mtime = kDbTime, .mode = 0});
  const std::string home = sb.mkdir(sb.path("nobody-home"), {.uid = kNobody, .gid = kNobody});
  const std::string cache = sb.mkdir(sb.path("nobody-cache"), {.uid = kNobody, .gid = kNobody});
  expect_no_packages(
      as_user(kNobody, {}, {{"HOME", home}, {"XDG_CACHE_HOME", cache}}),
      "Error fetching installed packages: IO error: Permission denied (os error 13)\n");
  EXPECT_FALSE(exists(cache + "/dovi.json"));
}

// A database replaced by rename (a new file, a new modification time) makes
// the record stale: the next run reads the new database and rewrites the
// cache, and the run after it uses that record.
TEST_F(E2eDatabaseFault, DatabaseReplacedByRename) {
  std::int64_t before = now();
  RunResult r = run({"print", "-l"});
  std::int64_t after = now();
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, kReport);
  expect_written_cache(read_file(sb.cache_file()), data_json(kInstalled), kDbTime, before, after);

  const Packages replaced = {{"bash", "5.2.21-1"}, {"zsh", "5.9-1"}, {"curl", "8.5.0-1"}};
  const std::string report = kHeader + row("zsh", "5.9-1", "N/A") + row("curl", "8.5.0-1", "N/A");
  const std::string db = sb.upper("/var/lib/pkg/db");
  struct stat old_st {
  }, new_st{};
  ASSERT_EQ(::stat(db.c_str(), &old_st), 0);
  sb.file("/var/lib/pkg/db.new", db_text(replaced), {.mtime = kDbTime + 60});
  ASSERT_EQ(::rename((db + ".new").c_str(), db.c_str()), 0) << std::strerror(errno);
  ASSERT_EQ(::stat(db.c_str(), &new_st), 0);
  EXPECT_NE(old_st.st_ino, new_st.st_ino);

  before = now();
  r = run({"print", "-l"});
  after = now();
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, report);
  EXPECT_EQ(r.err, "");
  const auto rewritten = read_file(sb.cache_file());
  expect_written_cache(rewritten, data_json(replaced), kDbTime + 60, before, after);

  database(sb, kInstalled, kDbTime + 60);  // other content, same time: the record holds
  r = run({"print", "-l"});
  EXPECT_EQ(r.out, report) << r.describe();
  EXPECT_EQ(read_file(sb.cache_file()), rewritten);
}

// --- a very large database --------------------------------------------------

// Package i is "p" and six digits, version "1.0-1".
std::string package_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "p%06d", i);
  return name;
}

// Writes a database of `packages` records of `lines` lines each (name,
// version, file lines, and the blank line that ends the record), streaming
// through a buffer of 1 MiB.  Returns its size in bytes.
std::size_t write_database(const std::string& host_path, int packages, int lines) {
  const int fd = ::open(host_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("create " + host_path + ": " + std::strerror(errno));
  std::string buf;
  buf.reserve(1 << 20);
  std::size_t total = 0;
  auto flush = [&] {
    for (std::size_t done = 0; done < buf.size();) {
      const ssize_t n = ::write(fd, buf.data() + done, buf.size() - done);
      if (n <= 0) throw std::runtime_error("write " + host_path + ": " + std::strerror(errno));
      done += static_cast<std::size_t>(n);
    }
    total += buf.size();
    buf.clear();
  };
  char line[64];
  for (int i = 0; i < packages; ++i) {
    const std::string name = package_name(i);
    buf += name + "\n1.0-1\n";
    for (int f = 0; f < lines - 3; ++f) {
      const int n =
          std::snprintf(line, sizeof line, "usr/share/%s/data/file-%04d.dat\n", name.c_str(), f);
      buf.append(line, static_cast<std::size_t>(n));
    }
    buf += "\n";
    if (buf.size() > (1 << 20) - 4096) flush();
  }
  flush();
  ::close(fd);
  set_mtime(host_path, kDbTime);
  return total;
}

std::string data_json_of(int packages) {
  std::string s = "[";
  for (int i = 0; i < packages; ++i) {
    if (i > 0) s += ",";
    s += "[\"" + package_name(i) + "\",\"1.0-1\"]";
  }
  return s + "]";
}

class E2eLargeDatabase : public SandboxTest {
 protected:
  struct Measured {
    std::size_t bytes;  // size of the database
    long rss_kib;       // peak resident set of the run
  };
  // A cold-cache `print` on a generated database: the count and the cache
  // file are checked, the run's peak memory is returned.
  Measured count_run(int packages, int lines, bool check_cache) {
    ::unlink(sb.cache_file().c_str());
    const std::size_t bytes = write_database(sb.upper("/var/lib/pkg/db"), packages, lines);
    const std::int64_t before = now();
    const RunResult r = run({"print"});
    const std::int64_t after = now();
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, std::to_string(packages - 3) + "\n");
    EXPECT_EQ(r.err, "");
    if (check_cache)
      expect_written_cache(read_file(sb.cache_file()), data_json_of(packages), kDbTime, before,
                           after);
    return {bytes, r.max_rss_kib};
  }
};

// 100,000 packages in 10 million lines (360 MB).  Three packages have a port
// of their installed version; every other one has none and is counted.  The
// reader streams the file and keeps only names and versions, so memory grows
// with the entries, not with the lines:
// - against the same 100,000 entries without their file lines, the peak may
//   not grow by more than 4 MiB: a reader that kept the lines, or even one
//   in fifty, would need more than that;
// - against 1,000 packages of 100 lines, it grows by what 99,000 more entries
//   cost: the list, the report lines and the cache record built for writing,
//   about 550 bytes an entry here.  The bound allows 1 KiB an entry (96 MiB);
//   a stored file would need nearly four times that.
// The small database runs first, while the test process is small itself:
// the figures include its memory up to the exec.
TEST_F(E2eLargeDatabase, CountIsRightAndMemoryStaysFlat) {
  sb.file("/etc/prt-get.conf", conf_text({"/usr/ports/core"}));
  sb.dir("/var/lib/pkg");
  for (int i : {0, 500, 999}) port(sb, "/usr/ports/core", package_name(i), "1.0", "1");

  const Measured small = count_run(1'000, 100, true);
  const Measured entries = count_run(100'000, 4, false);
  const Measured large = count_run(100'000, 100, true);
  EXPECT_EQ(large.bytes, 360'400'000u);

  std::printf(
      "database %zu bytes; peak RSS: 1,000 x 100 lines %ld KiB, 100,000 x 4 lines "
      "%ld KiB, 100,000 x 100 lines %ld KiB\n",
      large.bytes, small.rss_kib, entries.rss_kib, large.rss_kib);
  // An AddressSanitizer build keeps freed memory in quarantine and adds its
  // shadow memory: its figures say nothing about the reader.
#ifndef DOVI_SANITIZED_BINARY
  EXPECT_LT(large.rss_kib - entries.rss_kib, 4 * 1024)
      << "memory grows with the lines of the database";
  EXPECT_LT(large.rss_kib - small.rss_kib, 96 * 1024)
      << "memory grows beyond the cost of the entries";
#endif
}

}  // namespace
}  // namespace e2e
