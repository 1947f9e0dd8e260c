// Port lookup: which prtdir holds a name's port and what its Pkgfile says,
// through every route a mode takes: by listings (a report, the watch's
// start, told the port directories) and by paths (the watch after a
// change); all must answer as the status call on <prtdir>/<name>/Pkgfile
// does.
#include "ports/port_lookup.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ports/pkgfile.h"
#include "ports/port_dir.h"
#include "support/scoped_temp_dir.h"
#include "support/stat_port_lookup.h"
#include "util/process.h"

namespace dovi {
namespace {

namespace fs = std::filesystem;

void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

void pkgfile(const std::string& dir, const std::string& version) {
  write(dir + "/Pkgfile", "# Description: a port\nversion=" + version + "\nrelease=1\n");
}

std::string printable(const std::string& s) {
  std::string out;
  for (const char c : s) out += c == '\0' ? std::string("\\0") : std::string(1, c);
  return out.size() > 60 ? out.substr(0, 30) + "..." + out.substr(out.size() - 20) : out;
}

std::string describe(const FoundPort& lookup) {
  return (lookup.prtdir ? std::to_string(*lookup.prtdir) : "none") + " " +
         lookup.version.value_or("N/A");
}

// A port directory told before its Pkgfile was opened: request, prtdir, path.
struct Told {
  std::size_t request;
  std::size_t prtdir;
  std::string port_dir;
};

// The answers for `names` in one batch, and the port directories told.
struct Batch {
  std::vector<FoundPort> found;
  std::vector<Told> told;
};

enum class Route { kPrint, kWatchStart, kWatchAfterChange };

// Whether the helper threads read ahead: as on a cold disk, where every
// probe waits (a probe of any length counts as waited), or as when the
// files are in memory (none does).
enum class Helpers { kNone, kFromTheStart };

DeviceWaitSigns signs(Helpers helpers) {
  if (helpers == Helpers::kNone) return {UINT64_MAX, std::chrono::nanoseconds::max()};
  return {0, std::chrono::nanoseconds(0)};
}

Batch look_up(const std::vector<std::string>& prtdirs, const std::vector<std::string>& names,
              Route route, Helpers helpers = Helpers::kNone) {
  Batch batch;
  const auto sink = [&batch](std::size_t i, FoundPort found) {
    EXPECT_EQ(i, batch.found.size());
    batch.found.push_back(std::move(found));
  };
  const PortDirectoryHook hook = [&batch](std::size_t i, std::size_t k, const std::string& dir) {
    batch.told.push_back({i, k, dir});
  };
  if (route == Route::kWatchAfterChange) {
    std::vector<PortRequest> requests;
    requests.reserve(names.size());
    for (const std::string& name : names) requests.push_back({name, 0});
    PortLookup(prtdirs, PortLookup::Route::kPaths, signs(helpers)).find_ports(requests, sink, hook);
  } else {
    InstalledPackageList packages;
    for (const std::string& name : names) packages.push_back({name, "1"});
    PortLookup(prtdirs, PortLookup::Route::kListings, signs(helpers))
        .find_ports(packages, sink, route == Route::kWatchStart ? hook : PortDirectoryHook());
  }
  return batch;
}

// Where the port directories told for request `i` break the rule: each
// told in search order, at most up to the holder, the holder's among them.
std::string told_mismatch(const Batch& batch, std::size_t i,
                          const std::vector<std::string>& prtdirs, const std::string& name) {
  std::optional<std::size_t> last;
  bool holder_told = false;
  for (const Told& t : batch.told) {
    if (t.request != i) continue;
    if (last && t.prtdir <= *last) return "out of order";
    if (t.port_dir != port_dir(prtdirs[t.prtdir], name)) return "wrong path " + t.port_dir;
    if (batch.found[i].prtdir && t.prtdir > *batch.found[i].prtdir) return "past the holder";
    holder_told |= batch.found[i].prtdir == t.prtdir;
    last = t.prtdir;
  }
  if (batch.found[i].prtdir && !holder_told) return "holder not told";
  return "";
}

// Runs `body` in a child process as uid and gid 65534 (when `as_nobody`)
// or as this user, and gives what it returned: an ordinary user meets the
// permission checks that root passes, and a child may use up its
// descriptors without harm to the test program.
std::string in_child(bool as_nobody, const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string report;
    if (as_nobody &&
        (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)) {
      report = "cannot become uid 65534\n";
    } else {
      report = body();
    }
    [[maybe_unused]] auto n = ::write(pipe_fds[1], report.data(), report.size());
    // None of the test program's clean-up (its temporary directory, the
    // test log) may run twice.
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    report.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    report += "child status " + std::to_string(status);
  }
  return report;
}

TEST(PortDir, AbsoluteValuesTakeTheNameRelativeOnesStartAtTheRoot) {
  EXPECT_EQ(port_dir("/usr/ports/core", "bash"), "/usr/ports/core/bash");
  EXPECT_EQ(port_dir("/usr/ports/core/", "bash"), "/usr/ports/core//bash");
  EXPECT_EQ(port_dir("usr/ports/core", "bash"), "/usr/ports/core/bash");
  EXPECT_EQ(port_dir("/", "bash"), "//bash");
  EXPECT_EQ(port_dir("", "bash"), "//bash");
}

// The lookup rules, each row a name in a tree of two prtdirs, answered
// alike by a fresh repository, by one repository asked every name in turn,
// and by paths.
class LookupRules : public ::testing::Test {
 protected:
  void SetUp() override {
    pkgfile(a_ + "/both", "1.0");
    pkgfile(b_ + "/both", "2.0");
    pkgfile(b_ + "/only-b", "3.0");
    write(a_ + "/readme-only/README", "moved to b\n");  // left behind by a port that moved
    pkgfile(b_ + "/readme-only", "3.1");
    write(a_ + "/plain", "a file of a port's name");
    pkgfile(b_ + "/plain", "3.2");
    pkgfile(root_ + "/elsewhere/linked", "4.0");
    fs::create_directory_symlink(root_ + "/elsewhere/linked", a_ + "/linked");
    pkgfile(b_ + "/linked", "9.9");
    fs::create_directory_symlink(root_ + "/nowhere", a_ + "/dangling");
    pkgfile(b_ + "/dangling", "3.3");
    fs::create_directories(a_ + "/dangling-pkgfile");
    fs::create_symlink(root_ + "/nowhere", a_ + "/dangling-pkgfile/Pkgfile");
    pkgfile(b_ + "/dangling-pkgfile", "3.4");
    fs::create_directories(a_ + "/pkgfile-dir/Pkgfile");
    pkgfile(b_ + "/pkgfile-dir", "9.9");
    fs::create_directories(a_ + "/pkgfile-fifo");
    ASSERT_EQ(::mkfifo((a_ + "/pkgfile-fifo/Pkgfile").c_str(), 0644), 0);
    pkgfile(b_ + "/pkgfile-fifo", "9.9");
    write(a_ + "/no-release/Pkgfile", "version=1.0\n");
    pkgfile(b_ + "/no-release", "9.9");
    write(b_ + "/crlf/Pkgfile", "name=crlf\r\nversion=3.5\r\nrelease=2\r\n");
    write(b_ + "/bad-comment/Pkgfile", "version=3.6\nrelease=1\n# \xFF\n");
    // Pkgfiles where a name that is a path would reach.
    write(a_ + "/Pkgfile", "version=9.9\nrelease=9\n");
    write(root_ + "/Pkgfile", "version=9.9\nrelease=9\n");
  }

  struct Case {
    std::string name;
    std::optional<std::size_t> prtdir;
    std::optional<std::string> version;
  };
  static std::vector<Case> cases() {
    return {
        {"both", 0, "1.0-1"},
        {"only-b", 1, "3.0-1"},
        {"readme-only", 1, "3.1-1"},
        {"plain", 1, "3.2-1"},
        {"linked", 0, "4.0-1"},
        {"dangling", 1, "3.3-1"},
        {"dangling-pkgfile", 1, "3.4-1"},
        {"pkgfile-dir", 0, std::nullopt},   // it exists, so the search stops there
        {"pkgfile-fifo", 0, std::nullopt},  // and is not read, nor waited for
        {"no-release", 0, std::nullopt},
        {"crlf", 1, "3.5-2"},
        {"bad-comment", 1, "3.6-1"},
        {"missing", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {".", std::nullopt, std::nullopt},
        {"..", std::nullopt, std::nullopt},
        {"../b/both", std::nullopt, std::nullopt},
        {"both/", std::nullopt, std::nullopt},
        {"/both", std::nullopt, std::nullopt},
        {std::string("both\0", 5), std::nullopt, std::nullopt},
    };
  }

  ScopedTempDir tmp_{"dovi-rules"};
  const std::string root_ = tmp_.path();
  const std::string a_ = root_ + "/a", b_ = root_ + "/b";
};

TEST_F(LookupRules, FirstExistingPkgfileDecides) {
  const std::vector<std::string> prtdirs{a_, b_.substr(1)};  // the second one relative
  PortLookup shared(prtdirs);
  PortLookup by_paths(prtdirs, PortLookup::Route::kPaths);
  std::vector<std::string> names;
  for (const Case& c : cases()) {
    const std::string expected = describe({c.prtdir, c.version});
    EXPECT_EQ(describe(PortLookup(prtdirs).find_ports(c.name)), expected) << printable(c.name);
    EXPECT_EQ(describe(shared.find_ports(c.name)), expected) << printable(c.name);
    EXPECT_EQ(describe(by_paths.find_ports(c.name)), expected) << printable(c.name);
    names.push_back(c.name);
  }
  for (const Route route : {Route::kPrint, Route::kWatchStart, Route::kWatchAfterChange}) {
    const Batch batch = look_up(prtdirs, names, route);
    ASSERT_EQ(batch.found.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(describe(batch.found[i]), describe({cases()[i].prtdir, cases()[i].version}))
          << printable(names[i]);
      if (route != Route::kPrint) {
        EXPECT_EQ(told_mismatch(batch, i, prtdirs, names[i]), "") << printable(names[i]);
      }
    }
    EXPECT_EQ(batch.told.empty(), route == Route::kPrint);
  }
  EXPECT_EQ(describe(PortLookup({}).find_ports("both")), "none N/A");
  EXPECT_EQ(shared.prtdirs(), prtdirs);
}

// A search that starts at a later prtdir passes over the earlier ones, and
// is told only the port directories from there on.
TEST_F(LookupRules, ARequestIsSearchedFromItsFirstPrtdir) {
  const std::vector<std::string> prtdirs{a_, b_};
  std::vector<Told> told;
  std::vector<FoundPort> found;
  PortLookup(prtdirs, PortLookup::Route::kPaths)
      .find_ports(
          {{"both", 1}, {"both", 0}, {"only-b", 2}},
          [&found](std::size_t, FoundPort port) { found.push_back(std::move(port)); },
          [&told](std::size_t i, std::size_t k, const std::string& dir) {
            told.push_back({i, k, dir});
          });
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(describe(found[0]), "1 2.0-1");
  EXPECT_EQ(describe(found[1]), "0 1.0-1");
  EXPECT_EQ(describe(found[2]), "none N/A");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].request, 0u);
  EXPECT_EQ(told[0].port_dir, b_ + "/both");
  EXPECT_EQ(told[1].request, 1u);
  EXPECT_EQ(told[1].port_dir, a_ + "/both");
}

// Which prtdir values name no directory, by every route, before and after a
// run: a missing path, a trailing comment or a filter kept in the value, a
// regular file, a dangling link and a NUL byte; a directory, a link to one
// and a relative value do name one. Duplicates are named once.
TEST_F(LookupRules, PrtdirsThatNameNoDirectoryAreTold) {
  write(root_ + "/file", "x");
  fs::create_symlink(a_, root_ + "/to-a");
  fs::create_symlink(root_ + "/gone", root_ + "/dangling");
  const std::vector<std::string> prtdirs{a_,
                                         b_.substr(1),
                                         root_ + "/to-a",
                                         root_ + "/nothing",
                                         a_ + "  # a comment",
                                         a_ + ":both,only-b",
                                         root_ + "/file",
                                         root_ + "/dangling",
                                         std::string("/\0x", 3),
                                         root_ + "/nothing"};
  const std::vector<bool> missing{false, false, false, true, true, true, true, true, true, true};
  const std::vector<std::string> named{prtdirs[3], prtdirs[4], prtdirs[5],
                                       prtdirs[6], prtdirs[7], prtdirs[8]};
  for (const auto route : {PortLookup::Route::kListings, PortLookup::Route::kPaths}) {
    for (const bool after_a_run : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(route)) + (after_a_run ? " after a run" : ""));
      PortLookup repositories(prtdirs, route);
      if (after_a_run) repositories.find_ports("missing");
      for (std::size_t k = 0; k < prtdirs.size(); ++k)
        EXPECT_EQ(repositories.prtdir_names_no_directory(k), missing[k]) << printable(prtdirs[k]);
      EXPECT_EQ(repositories.prtdirs_naming_no_directory(), named);
    }
  }
}

TEST_F(LookupRules, ListingIsTakenOnceOnFirstUse) {
  PortLookup repositories({a_});
  EXPECT_EQ(describe(repositories.find_ports("later")), "none N/A");
  pkgfile(a_ + "/later", "5.0");
  EXPECT_EQ(describe(repositories.find_ports("later")), "none N/A");
  EXPECT_EQ(describe(PortLookup({a_}).find_ports("later")), "0 5.0-1");
  PortLookup by_paths({a_}, PortLookup::Route::kPaths);
  EXPECT_EQ(describe(by_paths.find_ports("later2")), "none N/A");
  pkgfile(a_ + "/later2", "5.1");
  EXPECT_EQ(describe(by_paths.find_ports("later2")), "0 5.1-1");
}

// Trees that a listing, a descriptor or a path may see differently: links
// of every kind, loops, directories that cannot be listed or searched,
// names and values at the length limits, NUL bytes. The repository, the
// path route and the status call must agree on every value and name.
class HostileTrees : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(root_.c_str(), 0755);  // the ordinary user runs the table too
    const std::string ports = root_ + "/ports";
    pkgfile(ports + "/dir", "1");
    fs::create_directories(ports + "/bare");
    write(ports + "/file", "x");
    ASSERT_EQ(::mkfifo((ports + "/fifo").c_str(), 0644), 0);
    pkgfile(root_ + "/target-dir", "2");
    fs::create_directory_symlink(root_ + "/target-dir", ports + "/link-dir");
    write(root_ + "/target-file", "x");
    fs::create_symlink(root_ + "/target-file", ports + "/link-file");
    fs::create_symlink("dir", ports + "/link-rel");
    fs::create_symlink(root_ + "/nowhere", ports + "/dangling");
    fs::create_symlink("loop", ports + "/loop");
    fs::create_directories(ports + "/pkgfile-link");
    fs::create_symlink(root_ + "/target-file", ports + "/pkgfile-link/Pkgfile");
    fs::create_directories(ports + "/pkgfile-loop");
    fs::create_symlink("Pkgfile", ports + "/pkgfile-loop/Pkgfile");
    pkgfile(root_ + "/closed/inner", "3");
    fs::create_directory_symlink(root_ + "/closed/inner", ports + "/link-closed");
    pkgfile(ports + "/unreadable-pkgfile", "4");
    ::chmod((ports + "/unreadable-pkgfile/Pkgfile").c_str(), 0);
    pkgfile(ports + "/unsearchable-port", "5");
    ::chmod((ports + "/unsearchable-port").c_str(), 0644);
    pkgfile(ports + "/caf\xC3\xA9", "6");
    pkgfile(ports + "/" + std::string(255, 'n'), "7");
    for (int i = 0; i < 12; ++i) pkgfile(ports + "/pad" + std::to_string(i), "8");
    fs::create_directory_symlink(ports, root_ + "/link-to-ports");

    for (const char* dir : {"/unreadable", "/unsearchable"}) pkgfile(root_ + dir + "/dir", "9");
    write(root_ + "/afile", "x");
    ::chmod((root_ + "/unreadable").c_str(), 0111);    // search, no listing
    ::chmod((root_ + "/unsearchable").c_str(), 0644);  // listing, no search
    ::chmod((root_ + "/closed").c_str(), 0);
  }

  std::vector<std::string> values() const {
    // Below this directory a name's Pkgfile path lands at the limit:
    // names up to a length fit, longer ones do not.
    std::string deep = root_ + "/ports";
    while (deep.size() < PATH_MAX - 16) deep += "/.";
    return {
        root_ + "/ports",
        root_ + "/ports/",
        root_.substr(1) + "/ports",  // relative: looked up from the root
        root_ + "/link-to-ports",
        root_ + "/unreadable",
        root_ + "/unsearchable",
        root_ + "/missing",
        root_ + "/afile",
        root_ + "/ports/loop",
        root_ + std::string("/ports\0junk", 11),
        deep,
        "",
    };
  }

  static std::vector<std::string> names() {
    return {"dir",
            "bare",
            "file",
            "fifo",
            "link-dir",
            "link-file",
            "link-rel",
            "dangling",
            "loop",
            "pkgfile-link",
            "pkgfile-loop",
            "link-closed",
            "unreadable-pkgfile",
            "unsearchable-port",
            "missing",
            "DIR",
            "caf\xC3\xA9",
            std::string(255, 'n'),
            std::string(256, 'n'),
            "pad1",
            "pad11",
            "d",
            "di",
            "dir0",
            "tmp",
            "usr"};
  }

  // Each value alone and all of them in one list, every name through each
  // route (a report, the watch's start, the watch after a change), with and
  // without helpers reading ahead, against the status call; the versions of
  // all routes agree, and the watch's routes are told the port directories
  // up to the holder.
  std::string mismatches() const {
    std::string found;
    std::vector<std::vector<std::string>> lists;
    for (const std::string& value : values()) lists.push_back({value});
    lists.push_back(values());
    const std::vector<std::string> all = names();
    for (const auto& prtdirs : lists) {
      const Batch print = look_up(prtdirs, all, Route::kPrint);
      for (const Helpers helpers : {Helpers::kNone, Helpers::kFromTheStart}) {
        for (const Route route : {Route::kPrint, Route::kWatchStart, Route::kWatchAfterChange}) {
          const Batch batch = look_up(prtdirs, all, route, helpers);
          for (std::size_t i = 0; i < all.size(); ++i) {
            const std::optional<std::size_t> expected = first_prtdir_with_pkgfile(prtdirs, all[i]);
            const std::string told =
                route == Route::kPrint ? "" : told_mismatch(batch, i, prtdirs, all[i]);
            if (batch.found[i].prtdir == expected &&
                batch.found[i].version == print.found[i].version && told.empty()) {
              continue;
            }
            found += "prtdirs " + printable(prtdirs.front()) + (prtdirs.size() > 1 ? " ..." : "") +
                     ", name " + printable(all[i]) + ", route " +
                     std::to_string(static_cast<int>(route)) +
                     (helpers == Helpers::kNone ? "" : " with helpers") + ": status call " +
                     (expected ? std::to_string(*expected) : "none") + ", found " +
                     describe(batch.found[i]) + ", print " + describe(print.found[i]) + " " + told +
                     "\n";
          }
        }
      }
    }
    return found;
  }

  ScopedTempDir tmp_{"dovi-lookup"};
  const std::string root_ = tmp_.path();
};

TEST_F(HostileTrees, AllRoutesAnswerAsTheStatusCall) {
  EXPECT_EQ(mismatches(), "");
  // The table has both answers where they matter.
  const std::string ports = root_ + "/ports";
  const std::vector<std::string> some{"link-dir", "pkgfile-link", std::string(255, 'n'), "bare",
                                      "pkgfile-loop"};
  for (const Route route : {Route::kPrint, Route::kWatchStart, Route::kWatchAfterChange}) {
    const Batch batch = look_up({ports}, some, route, Helpers::kFromTheStart);
    std::string answers;
    for (const FoundPort& found : batch.found) answers += describe(found) + "\n";
    EXPECT_EQ(answers, "0 2-1\n0 N/A\n0 7-1\nnone N/A\nnone N/A\n");
    EXPECT_EQ(describe(look_up({ports + std::string("\0", 1)}, {"dir"}, route).found.at(0)),
              "none N/A");
    // Below the deep value, a name whose Pkgfile path reaches PATH_MAX has
    // none, though an open relative to the prtdir would find it.
    const std::string deep = values()[10];
    const std::string name(PATH_MAX - deep.size() - std::string("/Pkgfile").size(), 'q');
    for (std::size_t cut = 0; cut < 3; ++cut) pkgfile(ports + "/" + name.substr(cut), "10");
    const Batch deep_batch = look_up({deep}, {name, name.substr(1), name.substr(2), "pad1"}, route,
                                     Helpers::kFromTheStart);
    EXPECT_EQ(describe(deep_batch.found.at(0)) + ", " + describe(deep_batch.found.at(1)) + ", " +
                  describe(deep_batch.found.at(2)),
              "none N/A, none N/A, 0 10-1");
  }
}

// As root every permission check passes; as an ordinary user the
// directories that cannot be listed or searched, and the Pkgfile that
// cannot be read, come into play.
TEST_F(HostileTrees, AllRoutesAnswerAsTheStatusCallForAnOrdinaryUser) {
  EXPECT_EQ(in_child(::geteuid() == 0,
                     [this] {
                       std::string report = mismatches();
                       BoundedReader reader(kMaxPkgfileSize);
                       const auto answer = [&](const std::string& dir, const std::string& name) {
                         return describe(PortLookup({root_ + dir}).find_ports(name)) + "\n";
                       };
                       report += answer("/ports", "unreadable-pkgfile");  // there, but not readable
                       report += answer("/ports", "unsearchable-port");
                       report += answer("/unreadable", "dir");
                       report += answer("/unsearchable", "dir");
                       return report;
                     }),
            "0 N/A\nnone N/A\n0 9-1\nnone N/A\n");
}

// The same table under a limit of five descriptors, which leaves the
// helpers none, and where no thread may start (RLIMIT_NPROC of 1 binds an
// ordinary user): the helpers are tried in every run and the answers stay.
TEST_F(HostileTrees, AllRoutesAnswerAsTheStatusCallUnderFiveDescriptorsOrOneProcess) {
  for (const int resource : {RLIMIT_NOFILE, RLIMIT_NPROC}) {
    EXPECT_EQ(in_child(resource == RLIMIT_NPROC && ::geteuid() == 0,
                       [this, resource] {
                         const rlim_t value = resource == RLIMIT_NOFILE ? 5 : 1;
                         const rlimit limit{value, value};
                         if (::setrlimit(resource, &limit) != 0) return std::string("setrlimit");
                         return mismatches();
                       }),
              "")
        << (resource == RLIMIT_NOFILE ? "nofile 5" : "nproc 1");
  }
}

// Forty prtdirs and a child whose descriptors run out as it goes: every
// answer stays the one of a run without a limit.
class Descriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 40; ++i) {
      prtdirs_.push_back(root_ + "/c" + std::to_string(i));
      pkgfile(prtdirs_.back() + "/p" + std::to_string(i), std::to_string(i));
      fs::create_directories(prtdirs_.back() + "/shadowless");  // no Pkgfile in any but the last
    }
    pkgfile(prtdirs_.back() + "/shadowless", "40");
  }

  // The answers for p0, p13, p39, shadowless and missing, one a line.
  std::string answers(PortLookup& repositories) const {
    std::string out;
    for (const char* name : {"p0", "p13", "p39", "shadowless", "missing"}) {
      out += describe(repositories.find_ports(name)) + "\n";
    }
    return out;
  }

  ScopedTempDir tmp_{"dovi-descriptors"};
  const std::string root_ = tmp_.path();
  std::vector<std::string> prtdirs_;
};

// Opens /dev/null until no descriptor is left, then closes `spare` of them.
void use_up_descriptors(int spare) {
  std::vector<int> fds;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) fds.push_back(fd);
  for (int i = 0; i < spare && !fds.empty(); ++i) {
    ::close(fds.back());
    fds.pop_back();
  }
}

TEST_F(Descriptors, AnswersStayExactWhenDescriptorsRunOut) {
  const std::string exact = "0 0-1\n13 13-1\n39 39-1\n39 40-1\nnone N/A\n";
  EXPECT_EQ(
      in_child(
          false,
          [this] {
            // A limit as low as the run allows, counted from what is open.
            int highest = 0;
            for (int fd = 0; fd < 1024; ++fd) {
              if (::fcntl(fd, F_GETFD) >= 0) highest = fd;
            }
            const rlimit limit{static_cast<rlim_t>(highest + 2), static_cast<rlim_t>(highest + 2)};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("setrlimit failed");
            PortLookup repositories(prtdirs_);
            return answers(repositories);
          }),
      exact);
  EXPECT_EQ(in_child(false,
                     [this] {
                       // The repository holds every prtdir; then the descriptors run
                       // out, and it must give up what it holds to read a Pkgfile.
                       PortLookup repositories(prtdirs_);
                       std::string out = answers(repositories);
                       use_up_descriptors(0);
                       return out + answers(repositories);
                     }),
            exact + exact);
  EXPECT_EQ(in_child(false,
                     [this] {
                       // Not one descriptor: where each port lies is still known.
                       PortLookup repositories(prtdirs_);
                       PortLookup by_paths(prtdirs_, PortLookup::Route::kPaths);
                       use_up_descriptors(0);
                       return answers(repositories) + describe(by_paths.find_ports("p13"));
                     }),
            "0 N/A\n13 N/A\n39 N/A\n39 N/A\nnone N/A\n13 N/A");
}

// The threads of this process.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// With helpers reading ahead from the start, under limits that leave them
// few descriptors or none, and when the descriptors run out amid the run,
// every answer stays that of a run without helpers, and no helper is left
// once the run returns.
TEST_F(Descriptors, HelpersShareTheBudgetAndAreGoneWhenTheRunReturns) {
  InstalledPackageList packages;
  for (int round = 0; round < 3; ++round) {
    for (const char* name : {"p0", "p13", "p39", "shadowless", "missing"}) {
      packages.push_back({name, "1"});
    }
  }
  std::string exact;
  for (int round = 0; round < 3; ++round) exact += "0 0-1\n13 13-1\n39 39-1\n39 40-1\nnone N/A\n";
  // The answers under soft limit `limit` (0: the highest open descriptor
  // + 2; none when negative), the descriptors used up after answer
  // `use_up_after`, with helpers or without, and how many helpers started.
  const auto run = [this, &packages](int limit, std::size_t use_up_after, bool helped) {
    return in_child(false, [&] {
      int highest = 0;
      for (int fd = 0; fd < 1024; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0) highest = fd;
      }
      if (limit >= 0) {
        const auto value = static_cast<rlim_t>(limit == 0 ? highest + 2 : limit);
        const rlimit soft{value, value};
        if (::setrlimit(RLIMIT_NOFILE, &soft) != 0) return std::string("setrlimit failed");
      }
      std::string out;
      PortLookup repositories(prtdirs_, PortLookup::Route::kListings,
                              signs(helped ? Helpers::kFromTheStart : Helpers::kNone));
      repositories.find_ports(packages, [&](std::size_t i, const FoundPort& found) {
        out += describe(found) + "\n";
        if (i + 1 == use_up_after) use_up_descriptors(0);
      });
      if (thread_count() != 1) out += "threads left: " + std::to_string(thread_count() - 1) + "\n";
      return out + "helpers " + std::to_string(repositories.helpers_started());
    });
  };
  const auto answers_of = [](const std::string& out) {
    return out.substr(0, out.rfind("helpers "));
  };
  const std::string unlimited = run(-1, 0, true);
  EXPECT_EQ(answers_of(unlimited), exact);
  EXPECT_NE(unlimited, exact + "helpers 0");  // they did start
  EXPECT_EQ(answers_of(run(0, 0, true)), exact);
  EXPECT_EQ(answers_of(run(-1, 4, true)), exact);
  EXPECT_EQ(answers_of(run(0, 7, true)), exact);
  // Under a limit of five the answers are those of a run without helpers.
  const std::string five = run(5, 0, true);
  EXPECT_EQ(answers_of(five), answers_of(run(5, 0, false)));
}

// What starts the helpers: the lookup's own reads from a block device, not
// how long they took. The Pkgfiles' pages are dropped from memory
// (written back, then POSIX_FADV_DONTNEED), so that reading them reads
// the disk below /tmp; with the pages in memory the same run reads none.
class DeviceReads : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int c = 0; c < 2; ++c) {
      prtdirs_.push_back(root_ + "/c" + std::to_string(c));
      for (int p = 0; p < 40; ++p) {
        const std::string name = "p" + std::to_string(c) + "-" + std::to_string(p);
        pkgfile(prtdirs_.back() + "/" + name, std::to_string(p));
        pkgfiles_.push_back(prtdirs_.back() + "/" + name + "/Pkgfile");
        packages_.push_back({name, "1"});
      }
    }
  }

  // Drops the Pkgfiles' pages; false when one cannot be dropped.
  bool drop_pages() const {
    return std::ranges::all_of(pkgfiles_, [](const std::string& path) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      if (fd < 0) return false;
      const bool dropped =
          ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
      ::close(fd);
      return dropped;
    });
  }

  // How many helpers a run over every package started, with the timing
  // rule out of play, and whether every answer was right.
  std::size_t helpers_of_a_run() {
    PortLookup repositories(prtdirs_, PortLookup::Route::kListings,
                            {32, std::chrono::nanoseconds::max()});
    repositories.find_ports(packages_, [&](std::size_t i, const FoundPort& found) {
      const std::string& name = packages_[i].name;
      EXPECT_EQ(describe(found),
                std::string(1, name[1]) + " " + name.substr(name.find('-') + 1) + "-1")
          << name;
    });
    return repositories.helpers_started();
  }

  ScopedTempDir tmp_{"dovi-device-reads"};
  const std::string root_ = tmp_.path();
  std::vector<std::string> prtdirs_;
  std::vector<std::string> pkgfiles_;
  InstalledPackageList packages_;
};

TEST_F(DeviceReads, HelpersStartWhenTheLookupReadsTheDiskAndNotWhenItDoesNot) {
  ASSERT_TRUE(drop_pages());
  // The premise: below /tmp lies a block device, whose reads are counted.
  const std::optional<std::uint64_t> before = thread_device_sectors();
  ASSERT_TRUE(before);
  {
    const std::string path = prtdirs_[0] + "/p0-0/Pkgfile";
    char buffer[64];
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_GT(::read(fd, buffer, sizeof buffer), 0);
    ::close(fd);
  }
  ASSERT_GT(thread_device_sectors().value_or(0), *before)
      << "/tmp lies on no block device: its reads cannot be told apart";
  ASSERT_TRUE(drop_pages());
  EXPECT_GT(helpers_of_a_run(), 0u);
  // The pages now in memory: the same run reads nothing and starts none.
  EXPECT_EQ(helpers_of_a_run(), 0u);
  EXPECT_EQ(helpers_of_a_run(), 0u);
}

// The open of a prtdir that read the device starts the helpers at once,
// before any probe: two names, the first in the last prtdir, so that every
// prtdir is listed for it, and only the opens can tell.
TEST_F(DeviceReads, APrtdirOpenThatReadsTheDeviceStartsThemBeforeAnyProbe) {
  const InstalledPackageList two{{"p1-3", "1"}, {"p0-1", "1"}};
  const auto run = [&](std::uint64_t sectors) {
    PortLookup repositories(prtdirs_, PortLookup::Route::kListings,
                            {sectors, std::chrono::nanoseconds::max()});
    std::string out;
    repositories.find_ports(
        two, [&](std::size_t, const FoundPort& found) { out += describe(found) + "\n"; });
    return out + "helpers " + std::to_string(repositories.helpers_started() > 0);
  };
  EXPECT_EQ(run(0), "1 3-1\n0 1-1\nhelpers 1");  // any read counts as one
  EXPECT_EQ(run(UINT64_MAX), "1 3-1\n0 1-1\nhelpers 0");
}

}  // namespace
}  // namespace dovi
