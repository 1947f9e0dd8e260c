// Hostile and broken files that a real system can hold: FIFOs, devices and
// oversized files in place of the inputs, links in place of the cache file,
// records planted by someone else, package names that are paths, control
// characters bound for a terminal, and more prtdirs than descriptors. None
// may hang the run, grow its memory, make it write through a link or believe
// what it should not.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

#include "crux_fixture.h"

namespace e2e {
namespace {

const std::string M = std::to_string(kDbTime);
const std::string kLater = std::to_string(kDbTime + 10);

// bash up to date in core, curl without a port.
const std::string& kFromDb = kBashAndCurlReport;
const std::string kBothUnknown =
    kHeader + row("bash", "5.2.21-1", "N/A") + row("curl", "8.4.0-1", "N/A");

std::string record(const std::string& data, const std::string& timestamp,
                   const std::string& db_mod_time) {
  return R"({"data":)" + data + R"(,"timestamp":)" + timestamp + R"(,"db_mod_time":)" +
         db_mod_time + "}";
}

// A record that the tool would believe, for a list the database does not
// hold: a report that shows zsh came from it.
const std::string kPlanted = record(R"([["zsh","5.9-1"]])", kLater, M);
const std::string kFromPlanted = kHeader + row("zsh", "5.9-1", "N/A");

bool is_regular(const std::string& host_path) {
  struct stat st {};
  return ::lstat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct HostileCase {
  std::string name;
  std::function<void(Sandbox&)> setup;
  std::string out;  // `print -l`
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class E2eHostile : public BashAndCurlTest {
 protected:
  RunResult print_long(RunOptions opts = {}) {
    if (opts.args.empty()) opts.args = {"print", "-l"};
    if (opts.env.empty()) opts.env = sb.env();
    opts.timeout_seconds = kHangGuardSeconds;
    return run(opts);
  }
};

// --- inputs that are not regular files -----------------------------------------

// What the run leaves at the cache file's place.
enum class CacheAfter { kRecordOfTheDatabase, kNoFile, kTheDirectory };

struct NotRegularCase {
  std::string name;
  std::function<void(Sandbox&)> setup;
  std::string shell;  // a sh -c prefix of the first run's "$DOVI" "$@"; empty: run it alone
  std::string out;    // `print -l`
  std::string count;  // `print`, run next without the shell
  std::string err;    // of each run
  CacheAfter after;
};

void PrintTo(const NotRegularCase& c, std::ostream* os) { *os << c.name; }

class E2eNotARegularFile : public E2eHostile,
                           public ::testing::WithParamInterface<NotRegularCase> {};

// Every input of the tool in turn is a FIFO without a writer, a FIFO whose
// writer has filled it, a link to a device or a directory: no run waits,
// none takes the bytes a writer or a device offers, and each gives what
// the input's absence gives.
TEST_P(E2eNotARegularFile, IsNeverReadAndNeverWaitedFor) {
  const NotRegularCase& c = GetParam();
  c.setup(sb);
  RunOptions first{.args = {"print", "-l"}, .env = sb.env()};
  if (!c.shell.empty()) {
    // Inside the namespace, where the FIFO is the one the tool opens.
    first.env["DOVI"] = default_program();
    first.args = {"-c", c.shell + "\"$DOVI\" \"$@\"", "sh", "print", "-l"};
    first.program = "/bin/sh";
  }
  const std::int64_t before = now();
  const RunResult r = print_long(first);
  const std::int64_t after = now();
  ASSERT_FALSE(r.timed_out) << "the run hung";
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  switch (c.after) {
    case CacheAfter::kRecordOfTheDatabase:
      EXPECT_TRUE(is_regular(sb.cache_file()));
      expect_written_cache(read_file(sb.cache_file()), data_json(kBashAndCurl), kDbTime, before,
                           after);
      break;
    case CacheAfter::kNoFile:
      EXPECT_FALSE(exists(sb.cache_file()));
      break;
    case CacheAfter::kTheDirectory: {
      struct stat st {};
      ASSERT_EQ(::lstat(sb.cache_file().c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      break;
    }
  }
  const RunResult count = print_long({.args = {"print"}});
  ASSERT_FALSE(count.timed_out) << "the run hung";
  EXPECT_TRUE(count.exited_with(0)) << count.describe();
  EXPECT_EQ(count.out, c.count);
  EXPECT_EQ(count.err, c.err);
}

const char* const kDb = "/var/lib/pkg/db";
const char* const kPkgfile = "/usr/ports/core/bash/Pkgfile";
const char* const kConf = "/etc/prt-get.conf";

const std::string kDbNotRegular =
    "Error fetching installed packages: IO error: not a regular file\n";
const std::string kDbIsADirectory =
    "Error fetching installed packages: IO error: Is a directory (os error 21)\n";
const std::string kCacheIsADirectory =
    "Error writing cache file: IO error: Is a directory (os error 21)\n";

// The shell's writer holds the FIFO open, with the input's bytes in it.
std::string writer(const std::string& path, const std::string& bytes) {
  return "exec 3<>" + path + "; printf '" + bytes + "' >&3; ";
}

void fifo_at(Sandbox& sb, const std::string& target) {
  sb.remove(target);
  make_fifo(sb.upper(target));
}

void dir_at(Sandbox& sb, const std::string& target) {
  sb.remove(target);
  sb.dir(target);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, E2eNotARegularFile,
    ::testing::Values(
        NotRegularCase{"DatabaseFifo", [](Sandbox& sb) { fifo_at(sb, kDb); }, "", kHeader, "0\n",
                       kDbNotRegular, CacheAfter::kNoFile},
        NotRegularCase{"DatabaseFifoWithAWriter", [](Sandbox& sb) { fifo_at(sb, kDb); },
                       writer(kDb, "zsh\\n5.9-1\\nbin/zsh\\n\\n"), kHeader, "0\n", kDbNotRegular,
                       CacheAfter::kNoFile},
        NotRegularCase{"DatabaseLinkToDevZero",
                       [](Sandbox& sb) {
                         sb.remove(kDb);
                         sb.symlink(kDb, "/dev/zero");
                       },
                       "", kHeader, "0\n", kDbNotRegular, CacheAfter::kNoFile},
        NotRegularCase{"DatabaseDirectory",
                       [](Sandbox& sb) {
                         dir_at(sb, kDb);
                         sb.set_mtime(kDb, kDbTime);
                       },
                       "", kHeader, "0\n", kDbIsADirectory, CacheAfter::kNoFile},
        NotRegularCase{"PrtGetConfFifo", [](Sandbox& sb) { fifo_at(sb, kConf); }, "",
                       kBothUnknown, "2\n", "", CacheAfter::kRecordOfTheDatabase},
        NotRegularCase{"PrtGetConfFifoWithAWriter", [](Sandbox& sb) { fifo_at(sb, kConf); },
                       writer(kConf, "prtdir /usr/ports/core\\n"), kBothUnknown, "2\n", "",
                       CacheAfter::kRecordOfTheDatabase},
        NotRegularCase{"PrtGetConfLinkToDevZero",
                       [](Sandbox& sb) { sb.symlink(kConf, "/dev/zero"); }, "", kBothUnknown,
                       "2\n", "", CacheAfter::kRecordOfTheDatabase},
        NotRegularCase{"PrtGetConfDirectory",
                       [](Sandbox& sb) { dir_at(sb, kConf); }, "", kBothUnknown,
                       "2\n", "", CacheAfter::kRecordOfTheDatabase},
        NotRegularCase{"PkgfileFifo", [](Sandbox& sb) { fifo_at(sb, kPkgfile); }, "",
                       kBothUnknown, "2\n", "", CacheAfter::kRecordOfTheDatabase},
        NotRegularCase{"PkgfileFifoWithAWriter", [](Sandbox& sb) { fifo_at(sb, kPkgfile); },
                       writer(kPkgfile, "version=9.9\\nrelease=9\\n"), kBothUnknown, "2\n",
                       "", CacheAfter::kRecordOfTheDatabase},
        NotRegularCase{"PkgfileLinkToDevZero",
                       [](Sandbox& sb) { sb.symlink(kPkgfile, "/dev/zero"); }, "", kBothUnknown,
                       "2\n", "", CacheAfter::kRecordOfTheDatabase},
        NotRegularCase{"PkgfileDirectory",
                       [](Sandbox& sb) { dir_at(sb, kPkgfile); }, "", kBothUnknown,
                       "2\n", "", CacheAfter::kRecordOfTheDatabase},
        // A device that is not empty, and a link to /dev/stdin while
        // standard input is a pipe that holds a whole Pkgfile.
        NotRegularCase{"PkgfileLinkToDevUrandom",
                       [](Sandbox& sb) { sb.symlink(kPkgfile, "/dev/urandom"); }, "",
                       kBothUnknown, "2\n", "", CacheAfter::kRecordOfTheDatabase},
        NotRegularCase{"PkgfileLinkToStdinOfAPipe",
                       [](Sandbox& sb) { sb.symlink(kPkgfile, "/dev/stdin"); },
                       "printf 'version=9.9\\nrelease=9\\n' | ", kBothUnknown, "2\n", "",
                       CacheAfter::kRecordOfTheDatabase},
        NotRegularCase{"CacheFifo", [](Sandbox& sb) { make_fifo(sb.cache_file()); }, "", kFromDb,
                       "1\n", "", CacheAfter::kRecordOfTheDatabase},
        // The writer offers a record that would be believed from a file.
        NotRegularCase{"CacheFifoWithAWriter", [](Sandbox& sb) { make_fifo(sb.cache_file()); },
                       writer("\"$XDG_CACHE_HOME/dovi.json\"", kPlanted), kFromDb, "1\n", "",
                       CacheAfter::kRecordOfTheDatabase},
        NotRegularCase{"CacheLinkToDevZero",
                       [](Sandbox& sb) {
                         ASSERT_EQ(::symlink("/dev/zero", sb.cache_file().c_str()), 0);
                       },
                       "", kFromDb, "1\n", "", CacheAfter::kRecordOfTheDatabase},
        NotRegularCase{"CacheLinkToAFifo",
                       [](Sandbox& sb) {
                         make_fifo(sb.path("fifo"));
                         ASSERT_EQ(::symlink(sb.path("fifo").c_str(), sb.cache_file().c_str()), 0);
                       },
                       "", kFromDb, "1\n", "", CacheAfter::kRecordOfTheDatabase},
        // Reading it fails, so the database is read, and so does the write.
        NotRegularCase{"CacheDirectory", [](Sandbox& sb) { sb.mkdir(sb.cache_file()); }, "",
                       kFromDb, "1\n", kCacheIsADirectory, CacheAfter::kTheDirectory}),
    [](const auto& param_info) { return param_info.param.name; });

// --- inputs that are too large -------------------------------------------------

class E2eTooLarge : public E2eHostile, public ::testing::WithParamInterface<HostileCase> {};

// Each run ends at once with the report the file's absence would give; the
// cache file, whatever stood in its place, is then a regular file holding
// the record just read.
TEST_P(E2eTooLarge, GivesTheDefault) {
  GetParam().setup(sb);
  const std::int64_t before = now();
  const RunResult r = print_long();
  const std::int64_t after = now();
  ASSERT_FALSE(r.timed_out) << "the run hung";
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(is_regular(sb.cache_file()));
  expect_written_cache(read_file(sb.cache_file()), data_json(kBashAndCurl), kDbTime, before, after);
}

INSTANTIATE_TEST_SUITE_P(
    Files, E2eTooLarge,
    ::testing::Values(HostileCase{"PkgfileOverOneMebibyte",
                                  [](Sandbox& sb) {
                                    sb.file(kPkgfile, pkgfile_text("5.2.21", "1") +
                                                          std::string(1024 * 1024, '#'));
                                  },
                                  kBothUnknown},
                      // The limit itself still reads.
                      HostileCase{"PkgfileOfOneMebibyte",
                                  [](Sandbox& sb) {
                                    std::string text = pkgfile_text("5.2.21", "1");
                                    text.resize(1024 * 1024, '#');
                                    sb.file(kPkgfile, text);
                                  },
                                  kFromDb},
                      HostileCase{"CacheOverTheLimit",
                                  [](Sandbox& sb) {
                                    // A valid record padded past 64 MiB with an unknown key.
                                    const std::string pad(64 * 1024 * 1024, 'x');
                                    write_file(sb.cache_file(),
                                               R"({"pad":")" + pad +
                                                   R"(","data":[["zsh","5.9-1"]],)" +
                                                   R"("timestamp":)" + kLater +
                                                   R"(,"db_mod_time":)" + M + "}");
                                  },
                                  kFromDb}),
    [](const auto& param_info) { return param_info.param.name; });

// --- the cache file: replaced, never written through ------------------------

// dovi.json is a link to a file elsewhere and the tool runs as root with
// that HOME: the link's target keeps its bytes, and dovi.json becomes a
// regular file with the record. No temporary file is left beside it.
TEST_F(E2eHostile, CacheLinkIsReplacedAndItsTargetLeftAlone) {
  const std::string target = sb.path("precious");
  write_file(target, "not dovi's\n");
  ASSERT_EQ(::symlink(target.c_str(), sb.cache_file().c_str()), 0);
  const std::int64_t before = now();
  const RunResult r = print_long();
  const std::int64_t after = now();
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, kFromDb);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(target), "not dovi's\n");
  EXPECT_TRUE(is_regular(sb.cache_file()));
  expect_written_cache(read_file(sb.cache_file()), data_json(kBashAndCurl), kDbTime, before, after);
}

struct OwnerCase {
  std::string name;
  uid_t file_owner;
  uid_t runner;
  mode_t mode;
  std::string content = kPlanted;
};

void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }

class E2eCacheOwner : public E2eHostile, public ::testing::WithParamInterface<OwnerCase> {};

// A valid record in a file that the runner does not own is not believed:
// the database is read and the file replaced by the runner's own. A
// read-only file of the runner's own in a writable directory is replaced
// without an error.
TEST_P(E2eCacheOwner, RecordOfAnotherUserIsNotBelieved) {
  DOVI_E2E_REQUIRE_UID_SWITCH();
  const OwnerCase& c = GetParam();
  const std::string home = sb.mkdir(sb.path("runner-home"), {.uid = c.runner, .gid = c.runner});
  const std::string cache = sb.mkdir(sb.path("runner-cache"), {.uid = c.runner, .gid = c.runner});
  const std::string file = cache + "/dovi.json";
  write_file(file, c.content, {.mode = c.mode});
  ASSERT_EQ(::chown(file.c_str(), c.file_owner, c.file_owner), 0);
  const RunResult r = print_long(
      {.env = {{"HOME", home}, {"XDG_CACHE_HOME", cache}}, .uid = c.runner, .gid = c.runner});
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, kFromDb);
  EXPECT_EQ(r.err, "");
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, c.runner);
  EXPECT_NE(read_file(file), c.content);
}

INSTANTIATE_TEST_SUITE_P(Owners, E2eCacheOwner,
                         ::testing::Values(OwnerCase{"PlantedForRoot", kNobody, 0, 0644},
                                           OwnerCase{"PlantedForNobody", 0, kNobody, 0644},
                                           OwnerCase{"ReadOnlyOwnStaleFileIsReplaced", kNobody,
                                                     kNobody, 0444,
                                                     record("[]", M, std::to_string(kDbTime - 1))}),
                         [](const auto& param_info) { return param_info.param.name; });

// A valid record of the runner's own in a regular file is still believed.
TEST_F(E2eHostile, OwnRecordIsBelieved) {
  write_file(sb.cache_file(), kPlanted);
  const RunResult r = print_long();
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, kFromPlanted);
  EXPECT_EQ(read_file(sb.cache_file()), kPlanted);
}

// --- package names that are paths --------------------------------------------

// Names from a planted record that would reach files outside a port's own
// directory are never looked up: each gives N/A, although every path they
// name holds a Pkgfile.
TEST_F(E2eHostile, NamesThatArePathsAreNeverLookedUp) {
  sb.file("/srv/secret/Pkgfile", "version=secret\nrelease=1\n");
  sb.file("/usr/ports/Pkgfile", "version=ports\nrelease=1\n");
  sb.file("/usr/ports/core/Pkgfile", "version=core\nrelease=1\n");
  sb.file("/usr/ports/core/bash/sub/Pkgfile", "version=sub\nrelease=1\n");
  const std::vector<std::string> names = {
      "../../../srv/secret", "..", ".", "", "bash/sub", "/bash", "bash/"};
  std::string data = "[";
  std::string expected = kHeader;
  for (const std::string& name : names) {
    if (data.size() > 1) data += ',';
    data.append("[\"").append(name).append("\",\"1-1\"]");
    expected += row(name, "1-1", "N/A");
  }
  data += R"(,["bash","5.2.21-1"],["b\u0000sh","1-1"]])";
  expected += row(std::string("b\0sh", 4), "1-1", "N/A");
  write_file(sb.cache_file(), record(data, kLater, M));
  const RunResult r = print_long();
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
}

// --- control characters ------------------------------------------------------

// A Pkgfile whose version would retitle the terminal and clear its screen.
// On a terminal every control character of the table is shown as "?"; to a
// pipe the bytes go unchanged.
TEST_F(E2eHostile, ControlCharactersReachNoTerminal) {
  sb.file(kPkgfile,
          "version=1.3.1\x1B]0;owned\x07\x1B[2J\xC2\x9B"
          "1m\nrelease=1\n");
  database(sb, {{"bash", "5.2.21-1"}, {"c\x7Furl\tx", "8.4.0-1"}});
  const std::string raw = kHeader +
                          row("bash", "5.2.21-1",
                              "1.3.1\x1B]0;owned\x07\x1B[2J\xC2\x9B"
                              "1m-1") +
                          row("c\x7Furl\tx", "8.4.0-1", "N/A");
  const std::string shown = kHeader + row("bash", "5.2.21-1", "1.3.1?]0;owned??[2J?1m-1") +
                            row("c?url\tx", "8.4.0-1", "N/A");

  RunResult piped = print_long();
  EXPECT_TRUE(piped.exited_with(0)) << piped.describe();
  EXPECT_EQ(piped.out, raw);

  // script(1) runs the tool on a pseudo-terminal and copies what it writes,
  // with the terminal's LF to CR LF.
  const RunResult tty = print_long({.args = {"-qec", default_program() + " print -l", "/dev/null"},
                                    .env = sb.env(),
                                    .program = "/usr/bin/script"});
  EXPECT_TRUE(tty.exited_with(0)) << tty.describe();
  // The pty turns each line feed into CR LF.
  std::string out;
  for (std::size_t i = 0; i < tty.out.size(); ++i) {
    if (!(tty.out[i] == '\r' && i + 1 < tty.out.size() && tty.out[i + 1] == '\n'))
      out += tty.out[i];
  }
  EXPECT_EQ(out, shown);
}

// --- descriptors -------------------------------------------------------------

// 1100 prtdirs under a limit of 1024 descriptors: the port in the last one
// is found and read as with a short configuration.
TEST_F(E2eHostile, ThousandsOfPrtdirsFitUnderTheDescriptorLimit) {
  std::vector<std::string> dirs;
  for (int i = 0; i < 1100; ++i) {
    char dir[32];
    std::snprintf(dir, sizeof dir, "/usr/ports/c%04d", i);
    dirs.push_back(dir);
    sb.file(std::string(dir) + "/p" + std::to_string(i) + "/Pkgfile", "version=1\nrelease=1\n");
  }
  sb.file("/etc/prt-get.conf", conf_text(dirs));
  port(sb, dirs.back(), "bash", "5.2.21", "1");
  database(sb, {{"p0", "1-1"}, {"p1099", "1-1"}, {"bash", "5.2.21-1"}, {"curl", "8.4.0-1"}});
  const RunResult r = print_long({.args = {"--nofile=1024", default_program(), "print", "-l"},
                                  .env = sb.env(),
                                  .program = "/usr/bin/prlimit"});
  EXPECT_TRUE(r.exited_with(0)) << r.describe();
  EXPECT_EQ(r.out, kFromDb);
  EXPECT_EQ(r.err, "");
}

// --- a cold tree --------------------------------------------------------------

// Writes back and drops from memory the pages of the files at these host
// paths (POSIX_FADV_DONTNEED): reading them then reads the disk below the
// sandbox, as after boot, without dropping the machine's caches.
std::string drop_pages(const std::vector<std::string>& host_paths) {
  for (const std::string& path : host_paths) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return "cannot open " + path;
    const bool dropped =
        ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    if (!dropped) return "cannot drop the pages of " + path;
  }
  return "";
}

// The threads a run under strace started, from the trace on its standard
// error, which is then left with the run's own lines alone.
std::size_t take_thread_starts(std::string& err) {
  std::istringstream lines(err);
  std::string kept;
  std::size_t threads = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("clone") == std::string::npos && line.find("+++") == std::string::npos) {
      kept += line + "\n";
    } else if (line.find("CLONE_THREAD") != std::string::npos) {
      ++threads;
    }
  }
  err = kept;
  return threads;
}

// 180 ports in three prtdirs, every Pkgfile's pages dropped before each run:
// the same report with the helper threads reading ahead, under a limit of
// five descriptors, and where not one thread may be started (RLIMIT_NPROC
// of 1, as an ordinary user, whom the limit binds).
TEST_F(E2eHostile, AColdTreeGivesTheSameReportWithHelpersAndUnderLimits) {
  DOVI_E2E_REQUIRE("strace", ::access("/usr/bin/strace", X_OK) == 0
                                 ? std::nullopt
                                 : std::optional<std::string>("/usr/bin/strace is missing"));
  const std::vector<std::string> dirs{"/usr/ports/core", "/usr/ports/opt", "/usr/ports/contrib"};
  sb.file("/etc/prt-get.conf", conf_text(dirs));
  Packages installed;
  std::vector<std::string> pkgfiles;
  std::string expected = kHeader;
  for (int i = 0; i < 180; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "n%03d", i);
    const std::string& dir = dirs[static_cast<std::size_t>(i) % dirs.size()];
    port(sb, dir, name, std::to_string(i % 7), "1");
    pkgfiles.push_back(sb.upper(dir + "/" + name + "/Pkgfile"));
    installed.push_back({name, "3-1"});
    if (i % 7 != 3) expected += row(name, "3-1", std::to_string(i % 7) + "-1");
  }
  database(sb, installed);
  const std::string home = sb.mkdir(sb.path("nobody-home"), {.uid = kNobody, .gid = kNobody});
  const std::string cache = sb.mkdir(sb.path("nobody-cache"), {.uid = kNobody, .gid = kNobody});
  // The trace goes to standard error, beside the run's own.
  const std::vector<std::string> strace{
      "-f", "-qq", "--seccomp-bpf", "-e", "trace=clone,clone3", "-e", "signal=none"};
  struct Limit {
    std::string name;
    std::vector<std::string> prlimit;  // none: no limit
    bool as_nobody;
  };
  for (const Limit& limit : {Limit{"no limit", {}, false}, Limit{"nofile 5", {"--nofile=5"}, false},
                             Limit{"nproc 1", {"--nproc=1"}, true}}) {
    RunOptions opts = limit.as_nobody
                          ? as_user(kNobody, {}, {{"HOME", home}, {"XDG_CACHE_HOME", cache}})
                          : RunOptions{.env = sb.env()};
    // A sanitizer build's leak check cannot run under a tracer; the other
    // runs of the suite check for leaks.
    opts.env["ASAN_OPTIONS"] = "detect_leaks=0";
    opts.program = "/usr/bin/strace";
    opts.args = strace;
    if (!limit.prlimit.empty()) {
      opts.args.push_back("/usr/bin/prlimit");
      opts.args.insert(opts.args.end(), limit.prlimit.begin(), limit.prlimit.end());
    }
    // Run by a tracer, the program is an argument: another uid gets a copy
    // it can reach, as the sandbox makes of a program it runs itself.
    const std::string dovi =
        limit.as_nobody ? sb.runnable_copy(default_program(), "dovi") : default_program();
    opts.args.insert(opts.args.end(), {dovi, "print", "-l"});
    opts.timeout_seconds = kHangGuardSeconds;
    for (const char* pass : {"database", "cache"}) {
      ASSERT_EQ(drop_pages(pkgfiles), "");
      RunResult r = run(opts);
      const std::size_t threads = take_thread_starts(r.err);
      EXPECT_TRUE(r.exited_with(0)) << limit.name << ", " << pass << ": " << r.describe();
      EXPECT_EQ(r.out, expected) << limit.name << ", " << pass;
      EXPECT_EQ(r.err, "") << limit.name << ", " << pass;
      // Below the sandbox lies the machine's disk, so the dropped pages are
      // read from it: helpers start where they may.
      if (limit.name == "no limit") {
        EXPECT_GT(threads, 0u) << pass;
      }
    }
  }
}

}  // namespace
}  // namespace e2e
