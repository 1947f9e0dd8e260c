// Faults around the run: a full file system under the cache, a cache path
// that is a directory, an unreadable or replaced database, standard output
// closed, many runs at once on a cold cache, and a very large database.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "crux_fixture.h"

namespace e2e {
namespace {

const Packages& kInstalled = kBashAndCurl;
const std::string& kReport = kBashAndCurlReport;
constexpr uid_t kNobody = 65534;

class E2eFault : public BashAndCurlTest {
 protected:
  // A run of /bin/sh with this script inside one sandbox namespace; "$1" and
  // on are `params`.
  RunOptions shell(const std::string& script, std::vector<std::string> params) {
    RunOptions opts{.args = {"-c", script, "sh"}, .env = sb.env(), .program = "/bin/sh"};
    for (auto& p : params) opts.args.push_back(std::move(p));
    return opts;
  }
};

// The cache directory is a tmpfs of 8 KiB, filled up before the tool
// runs: the new cache file can be created but not written.  The report still
// comes from the database, the new file is removed again and no cache file
// is left; a second run in the same namespace, once the space is free
// again, writes a valid record.
TEST_F(E2eFault, CacheOnAFullFileSystem) {
  const std::string runs = sb.mkdir(sb.path("runs"));
  const std::string script = R"(c=$1 r=$2 dovi=$3
/bin/cat /dev/zero > "$c/filler" 2>/dev/null
"$dovi" print -l > "$r/out1" 2> "$r/err1"; echo $? > "$r/status1"
/bin/ls -A "$c" > "$r/list1"
/bin/rm "$c/filler"
"$dovi" print -l > "$r/out2" 2> "$r/err2"; echo $? > "$r/status2"
/bin/cp "$c/dovi.json" "$r/cache2"
)";
  RunOptions opts = shell(script, {sb.cache_home(), runs, default_program()});
  opts.tmpfs = {{sb.cache_home(), "size=8k,mode=0755"}};
  const std::int64_t before = now();
  const RunResult r = run(opts);
  const std::int64_t after = now();
  ASSERT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.err, "");

  EXPECT_EQ(read_file(runs + "/status1"), "0\n");
  EXPECT_EQ(read_file(runs + "/out1"), kReport);
  EXPECT_EQ(read_file(runs + "/err1"),
            "Error writing cache file: IO error: No space left on device (os error 28)\n");
  EXPECT_EQ(read_file(runs + "/list1"), "filler\n");

  EXPECT_EQ(read_file(runs + "/status2"), "0\n");
  EXPECT_EQ(read_file(runs + "/out2"), kReport);
  EXPECT_EQ(read_file(runs + "/err2"), "");
  expect_written_cache(read_file(runs + "/cache2"), data_json(kInstalled), kDbTime, before,
                       after);
  // Both runs wrote to the tmpfs, not to the directory beneath it.
  EXPECT_FALSE(exists(sb.cache_file()));
}

// dovi.json is a directory: reading it fails, so the database is read, and
// writing it fails; every run says so and reports from the database.
TEST_F(E2eFault, CacheFileIsADirectory) {
  sb.mkdir(sb.cache_file());
  for (const auto& [args, out] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"print", "-l"}, kReport}, {{"print"}, "1\n"}}) {
    const RunResult r = run(args);
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "Error writing cache file: IO error: Is a directory (os error 21)\n");
  }
  struct stat st {};
  ASSERT_EQ(::lstat(sb.cache_file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A database that the user may not read gives the header alone, and no
// cache file is written from it.
TEST_F(E2eFault, DatabaseUnreadable) {
  DOVI_E2E_REQUIRE_UID_SWITCH();
  sb.file("/var/lib/pkg/db", db_text(kInstalled), {.mtime = kDbTime, .mode = 0});
  const std::string home = sb.mkdir(sb.path("nobody-home"), {.uid = kNobody, .gid = kNobody});
  const std::string cache = sb.mkdir(sb.path("nobody-cache"), {.uid = kNobody, .gid = kNobody});
  for (const auto& [args, out] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"print", "-l"}, kHeader}, {{"print"}, "0\n"}}) {
    const RunResult r = run(RunOptions{.args = args,
                                    .env = {{"HOME", home}, {"XDG_CACHE_HOME", cache}},
                                    .uid = kNobody,
                                    .gid = kNobody});
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err,
              "Error fetching installed packages: IO error: Permission denied (os error 13)\n");
  }
  EXPECT_FALSE(exists(cache + "/dovi.json"));
}

// A database replaced by rename (a new file, a new modification time) makes
// the record stale: the next run reads the new database and rewrites the
// cache, and the run after it uses that record.
TEST_F(E2eFault, DatabaseReplacedByRename) {
  std::int64_t before = now();
  RunResult r = run({"print", "-l"});
  std::int64_t after = now();
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, kReport);
  expect_written_cache(read_file(sb.cache_file()), data_json(kInstalled), kDbTime, before,
                       after);

  const Packages replaced = {{"bash", "5.2.21-1"}, {"zsh", "5.9-1"}, {"curl", "8.5.0-1"}};
  const std::string report = kHeader + row("zsh", "5.9-1", "N/A") + row("curl", "8.5.0-1", "N/A");
  const std::string db = sb.upper("/var/lib/pkg/db");
  struct stat old_st {}, new_st {};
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

struct Form {
  std::string name;
  std::vector<std::string> args;
};

void PrintTo(const Form& f, std::ostream* os) { *os << f.name; }

class E2eStdoutClosed : public E2eFault, public ::testing::WithParamInterface<Form> {};

// With descriptor 1 closed, the files the tool opens may get that number;
// the report must still fail to be written, and never land in the cache.
TEST_P(E2eStdoutClosed, FailedWriteIsReported) {
  const std::int64_t before = now();
  const RunResult r = run(RunOptions{.args = GetParam().args, .env = sb.env(), .out = Stdout::Closed});
  const std::int64_t after = now();
  EXPECT_TRUE(r.exited_with(1)) << r.describe();
  EXPECT_EQ(r.err, "Error writing to standard output: Bad file descriptor (os error 9)\n");
  expect_written_cache(read_file(sb.cache_file()), data_json(kInstalled), kDbTime, before,
                       after);
}

INSTANTIATE_TEST_SUITE_P(Forms, E2eStdoutClosed,
                         ::testing::Values(Form{"Count", {"print"}}, Form{"Icon", {"print", "-i"}},
                                           Form{"Long", {"print", "-l"}}),
                         [](const auto& info) { return info.param.name; });

// 32 runs on a cold cache, forked by one shell in one namespace and released
// together through a pipe: each may read the file while others replace it,
// and still reports right.  A watcher reads the file over and over all the
// while: whenever it is there it holds a whole record, never an empty or
// partial one.  Afterwards the file is one valid record, no temporary file
// is left beside it, and the next run takes its list from it.
TEST_F(E2eFault, ConcurrentRunsOnAColdCache) {
  constexpr int kRuns = 32;
  const std::string runs = sb.mkdir(sb.path("runs"));
  const std::string script = R"(dovi=$1 r=$2 n=$3
/usr/bin/mkfifo "$r/go"
exec 3<>"$r/go"
i=1
while [ "$i" -le "$n" ]; do
  (read -r _ <&3; exec 3<&-
   "$dovi" print -l > "$r/out.$i" 2> "$r/err.$i"; echo $? > "$r/status.$i") &
  i=$((i + 1))
done
i=1
while [ "$i" -le "$n" ]; do echo go >&3; i=$((i + 1)); done
wait
)";
  // The watchers read with plain system calls, as fast as they can, so that
  // even a short moment of an empty or partial file is seen.
  constexpr int kWatchers = 4;
  std::atomic<bool> done{false};
  std::atomic<std::size_t> reads{0}, torn{0};
  std::vector<std::thread> watchers;
  for (int w = 0; w < kWatchers; ++w) {
    watchers.emplace_back([&] {
      const std::string head = "{\"data\":" + data_json(kInstalled) + ",\"timestamp\":";
      const std::string path = sb.cache_file();
      char buffer[4096];
      while (!done) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        ++reads;
        const std::string_view content(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (!content.starts_with(head) || !content.ends_with("}")) ++torn;
      }
    });
  }
  const std::int64_t before = now();
  const RunResult r = run(shell(script, {default_program(), runs, std::to_string(kRuns)}));
  const std::int64_t after = now();
  done = true;
  for (std::thread& watcher : watchers) watcher.join();
  EXPECT_GT(reads.load(), 0u);
  EXPECT_EQ(torn.load(), 0u) << "of " << reads.load() << " reads of the cache file";
  ASSERT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.err, "");
  for (int i = 1; i <= kRuns; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(read_file(runs + "/status." + n), "0\n") << "run " << n;
    EXPECT_EQ(read_file(runs + "/out." + n), kReport) << "run " << n;
    EXPECT_EQ(read_file(runs + "/err." + n), "") << "run " << n;
  }
  const auto written = read_file(sb.cache_file());
  expect_written_cache(written, data_json(kInstalled), kDbTime, before, after);
  DIR* dir = ::opendir(sb.cache_home().c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.push_back(entry->d_name);
  }
  ::closedir(dir);
  EXPECT_EQ(names, std::vector<std::string>{"dovi.json"});

  database(sb, {{"zsh", "5.9-1"}});  // same modification time: the record holds
  const RunResult next = run({"print", "-l"});
  EXPECT_TRUE(next.exited_with(0)) << next.describe();
  EXPECT_EQ(next.out, kReport);
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(read_file(sb.cache_file()), written);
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
      const int n = std::snprintf(line, sizeof line, "usr/share/%s/data/file-%04d.dat\n",
                                  name.c_str(), f);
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

  std::printf("database %zu bytes; peak RSS: 1,000 x 100 lines %ld KiB, 100,000 x 4 lines "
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
