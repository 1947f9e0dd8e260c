// The cache when it cannot serve: a directory or file the user may not
// write, a directory that cannot be created, a full file system, a directory
// in the file's place, no home directory to put it in; and many runs at once
// on a cold cache.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>

#include "crux_fixture.h"

namespace e2e {
namespace {

const Packages& kInstalled = kBashAndCurl;
const std::string& kReport = kBashAndCurlReport;

class E2eCacheFault : public BashAndCurlTest {
 protected:
  // A run of /bin/sh with this script inside one sandbox namespace; "$1" and
  // on are `params`.
  RunOptions shell(const std::string& script, std::vector<std::string> params) {
    RunOptions opts{.args = {"-c", script, "sh"}, .env = sb.env(), .program = "/bin/sh"};
    for (auto& p : params) opts.args.push_back(std::move(p));
    return opts;
  }
};

// A cache the user may not write is reported on every run, and the report
// still comes from the database just read; the file stays as it was.
struct UnwritableCase {
  std::string name;
  std::optional<std::string> existing;  // dovi.json before the runs, owned by root
  std::vector<std::string> args;
  std::string out;
};

void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

class E2eUnwritableCache : public E2eCacheFault,
                           public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(E2eUnwritableCache, IsReportedAndLeftAlone) {
  DOVI_E2E_REQUIRE_UID_SWITCH();
  const UnwritableCase& c = GetParam();
  const std::string home = sb.mkdir(sb.path("nobody-home"), {.uid = kNobody, .gid = kNobody});
  const std::string cache = sb.mkdir(sb.path("root-cache"), {.mode = 0755});
  if (c.existing) write_file(cache + "/dovi.json", *c.existing, {.mode = 0644});
  for (int i = 0; i < 2; ++i) {
    const RunResult r = run(as_user(kNobody, c.args, {{"HOME", home}, {"XDG_CACHE_HOME", cache}}));
    EXPECT_TRUE(r.exited_with(0)) << r.describe();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "Error writing cache file: IO error: Permission denied (os error 13)\n");
  }
  EXPECT_EQ(read_file(cache + "/dovi.json"), c.existing);
}

INSTANTIATE_TEST_SUITE_P(Caches, E2eUnwritableCache,
                         ::testing::Values(
                             UnwritableCase{
                                 "DirectoryNotWritable", std::nullopt, {"print", "-l"}, kReport},
                             UnwritableCase{"StaleFileNotWritable",
                                            R"({"data":[],"timestamp":1,"db_mod_time":1})",
                                            {"print"},
                                            "1\n"}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST_F(E2eCacheFault, CacheDirectoryCannotBeCreated) {
  write_file(sb.path("home/plain"), "a regular file");
  const RunResult r = run(
      RunOptions{.args = {"print"},
                 .env = {{"HOME", sb.home()}, {"XDG_CACHE_HOME", sb.path("home/plain/cache")}}});
  EXPECT_TRUE(r.exited_with(101)) << r.describe();
  EXPECT_EQ(r.out, "");
  const std::string prefix = "Failed to create cache file path: ";
  EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
  EXPECT_NE(r.err.find("Not a directory (os error 20)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
}

// With HOME unset the home directory comes from the password database; a
// uid without an entry there has none, and the run stops before any report.
// The home directory is resolved first, so an absolute XDG_CACHE_HOME does
// not save such a run.
TEST_F(E2eCacheFault, NoHomeDirectory) {
  DOVI_E2E_REQUIRE_UID_SWITCH();
  const std::string cache =
      sb.mkdir(sb.path("xdg"), {.uid = kNoPasswdEntry, .gid = kNoPasswdEntry});
  for (const auto& env :
       std::vector<std::map<std::string, std::string>>{{}, {{"XDG_CACHE_HOME", cache}}}) {
    const RunResult r = run(as_user(kNoPasswdEntry, {"print", "-l"}, env));
    EXPECT_TRUE(r.exited_with(101)) << r.describe();
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
  EXPECT_FALSE(exists(cache + "/dovi.json"));
}

// The cache directory is a tmpfs of 8 KiB, filled up before the tool
// runs: the new cache file can be created but not written.  The report still
// comes from the database, the new file is removed again and no cache file
// is left; a second run in the same namespace, once the space is free
// again, writes a valid record.
TEST_F(E2eCacheFault, CacheOnAFullFileSystem) {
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
  expect_written_cache(read_file(runs + "/cache2"), data_json(kInstalled), kDbTime, before, after);
  // Both runs wrote to the tmpfs, not to the directory beneath it.
  EXPECT_FALSE(exists(sb.cache_file()));
}

// 32 runs on a cold cache, forked by one shell in one namespace and released
// together through a pipe: each may read the file while others replace it,
// and still reports right.  A watcher reads the file over and over all the
// while: whenever it is there it holds a whole record, never an empty or
// partial one.  Afterwards the file is one valid record, no temporary file
// is left beside it, and the next run takes its list from it.
TEST_F(E2eCacheFault, ConcurrentRunsOnAColdCache) {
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

}  // namespace
}  // namespace e2e
