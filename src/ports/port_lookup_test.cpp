// Port lookup: the plain route through the prtdirs, and the listing behind
// the fast one, which must answer exactly as the status call (following
// symbolic links) on "/" + value + "/" + name does.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ports/pkgfile.h"
#include "ports/port_lookup.h"
#include "support/scoped_temp_dir.h"

namespace dovi {
namespace {

namespace fs = std::filesystem;

class PortTree : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ + "/core/bash");
    fs::create_directories(root_ + "/core/both");
    fs::create_directories(root_ + "/opt/both");
    fs::create_directories(root_ + "/opt/vim");
    fs::create_directories(root_ + "/elsewhere/target");
    std::ofstream(root_ + "/opt/plainfile") << "x";
    fs::create_directory_symlink(root_ + "/elsewhere/target", root_ + "/opt/linked");
    fs::create_directory_symlink(root_ + "/nowhere", root_ + "/opt/dangling");
  }
  ScopedTempDir tmp_{"dovi-ports"};
  const std::string root_ = tmp_.path();
};

TEST_F(PortTree, FirstPrtdirHoldingThePortGivesItsDirectory) {
  const std::vector<std::string> prtdirs{root_ + "/core", root_ + "/opt"};
  struct Case {
    std::string name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"bash", root_ + "/core/bash"},
      {"both", root_ + "/core/both"},
      {"vim", root_ + "/opt/vim"},
      {"plainfile", root_ + "/opt/plainfile"},  // anything that exists counts
      {"linked", root_ + "/opt/linked"},
      {"dangling", std::nullopt},
      {"missing", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(find_port_dir(prtdirs, c.name), c.expected) << c.name;
  EXPECT_EQ(find_port_dir({}, "bash"), std::nullopt);
}

TEST_F(PortTree, RelativeValueIsLookedUpFromTheRoot) {
  const std::string relative = root_.substr(1) + "/opt";  // "tmp/dovi-ports-.../opt"
  EXPECT_EQ(find_port_dir({relative}, "vim"), root_ + "/opt/vim");
}

TEST_F(PortTree, LookupReadsTheConfigurationOnceAndReusesIt) {
  const std::string conf = root_ + "/prt-get.conf";
  std::ofstream(conf) << "prtdir " << root_ << "/core\nprtdir " << root_ << "/opt\n";
  PortRepositories repositories(conf);
  EXPECT_EQ(repositories.find_ports_in_repositories("vim"), root_ + "/opt/vim");
  std::filesystem::remove(conf);
  EXPECT_EQ(repositories.find_ports_in_repositories("bash"), root_ + "/core/bash");

  PortRepositories without_conf(conf);
  EXPECT_EQ(without_conf.find_ports_in_repositories("bash"), std::nullopt);
}

bool stat_says(const std::string& value, const std::string& name) {
  struct stat st;
  return ::stat(("/" + value + "/" + name).c_str(), &st) == 0;
}

std::string printable(const std::string& s) {
  std::string out;
  for (const char c : s) out += c == '\0' ? std::string("\\0") : std::string(1, c);
  return out.size() > 60 ? out.substr(0, 30) + "..." + out.substr(out.size() - 20) : out;
}

class PortLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(root_.c_str(), 0755);  // other users run the table too

    const std::string ports = root_ + "/ports";
    fs::create_directories(ports + "/dir/sub");
    std::ofstream(ports + "/file") << "x";
    ASSERT_EQ(::mkfifo((ports + "/fifo").c_str(), 0644), 0);
    fs::create_directories(root_ + "/target-dir");
    std::ofstream(root_ + "/target-file") << "x";
    fs::create_directories(root_ + "/closed/inner");
    fs::create_directory_symlink(root_ + "/target-dir", ports + "/link-dir");
    fs::create_symlink(root_ + "/target-file", ports + "/link-file");
    fs::create_symlink("dir", ports + "/link-rel");
    fs::create_symlink(root_ + "/nowhere", ports + "/dangling");
    fs::create_symlink("loop", ports + "/loop");
    fs::create_symlink(root_ + "/closed/inner", ports + "/link-closed");
    fs::create_directories(ports + "/caf\xC3\xA9");
    for (int i = 0; i < 12; ++i) fs::create_directories(ports + "/pad" + std::to_string(i));
    fs::create_directory_symlink(ports, root_ + "/link-to-ports");

    for (const char* dir : {"/unreadable", "/unsearchable"}) {
      fs::create_directories(root_ + dir + "/dir");
      fs::create_symlink(root_ + "/nowhere", root_ + dir + "/dangling");
    }
    std::ofstream(root_ + "/afile") << "x";
    ::chmod((root_ + "/unreadable").c_str(), 0111);    // search, no listing
    ::chmod((root_ + "/unsearchable").c_str(), 0644);  // listing, no search
    ::chmod((root_ + "/closed").c_str(), 0);
  }

  std::vector<std::string> values() const {
    std::string deep = root_ + "/ports";
    while (deep.size() < PATH_MAX - 8) deep += "/.";  // fits alone, not with a name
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
        root_ + std::string("/ports\0junk", 11),  // the status call stops at NUL
        deep,
        "",
    };
  }

  static std::vector<std::string> names() {
    return {
        "dir", "file", "fifo", "link-dir", "link-file", "link-rel", "dangling", "loop",
        "link-closed", "missing", "DIR", "caf\xC3\xA9", "", ".", "..", "dir/sub", "dir/missing",
        "dir/", "file/", std::string("dir\0x", 5), std::string(256, 'n'), "tmp", "usr",
    };
  }

  // Every value and name, the mismatches described. Each value's index is
  // consulted for all names in turn, as a run consults it: listed on first
  // use; or with a pace that has it test names with status calls relative to
  // the directory until a listing pays, a few names in; or fresh for each
  // name, which never lists.
  enum class Mode { kListFirst, kPaced, kFreshPaced };
  std::vector<std::string> mismatches() const {
    std::vector<std::string> found;
    const PrtdirIndex::Pace pace{1, 0};
    for (const Mode mode : {Mode::kListFirst, Mode::kPaced, Mode::kFreshPaced}) {
      for (const std::string& value : values()) {
        PrtdirIndex index(value);
        for (const std::string& name : names()) {
          const bool expected = stat_says(value, name);
          bool answer;
          if (mode == Mode::kListFirst) {
            answer = index.holds(name);
          } else if (mode == Mode::kPaced) {
            answer = index.holds(name, pace);
          } else {
            answer = PrtdirIndex(value).holds(name, pace);
          }
          if (answer != expected) {
            found.push_back("mode " + std::to_string(static_cast<int>(mode)) + ", value " +
                            printable(value) + ", name \"" + printable(name) +
                            "\": status call says " + (expected ? "exists" : "absent"));
          }
        }
      }
    }
    return found;
  }

  ScopedTempDir tmp_{"dovi-lookup"};
  const std::string root_ = tmp_.path();
};

TEST_F(PortLookup, ListingAnswersAsTheStatusCall) {
  for (const std::string& mismatch : mismatches()) ADD_FAILURE() << mismatch;

  // The table covers both answers where they matter.
  PrtdirIndex ports(root_ + "/ports");
  EXPECT_TRUE(ports.holds("dir"));
  EXPECT_TRUE(ports.holds("link-dir"));
  EXPECT_TRUE(ports.holds("fifo"));
  EXPECT_FALSE(ports.holds("dangling"));
  EXPECT_FALSE(ports.holds("loop"));
  EXPECT_FALSE(ports.holds("missing"));
  EXPECT_TRUE(ports.holds(""));
  EXPECT_TRUE(ports.holds("dir/sub"));
  EXPECT_FALSE(PrtdirIndex(root_ + "/missing").holds("dir"));
  EXPECT_TRUE(PrtdirIndex(root_ + std::string("/ports\0junk", 11)).holds("nothing"));
}

// As root every permission check passes; the same table as an ordinary
// user covers the directories that cannot be listed or searched.
TEST_F(PortLookup, ListingAnswersAsTheStatusCallForAnOrdinaryUser) {
  if (::geteuid() != 0) {
    for (const std::string& mismatch : mismatches()) ADD_FAILURE() << mismatch;
    PrtdirIndex unsearchable(root_ + "/unsearchable");
    EXPECT_FALSE(unsearchable.holds("dir"));
    EXPECT_TRUE(PrtdirIndex(root_ + "/unreadable").holds("dir"));
    return;
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string report;
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
      report = "cannot become uid 65534\n";
    } else {
      for (const std::string& mismatch : mismatches()) report += mismatch + "\n";
      if (PrtdirIndex(root_ + "/unsearchable").holds("dir")) report += "unsearchable holds dir\n";
      if (!PrtdirIndex(root_ + "/unreadable").holds("dir")) report += "unreadable lacks dir\n";
      if (!PrtdirIndex(root_ + "/ports").holds("dir")) report += "ports lacks dir\n";
    }
    [[maybe_unused]] auto n = ::write(pipe_fds[1], report.data(), report.size());
    // The child ends as a new program, so none of the test program's
    // clean-up (its temporary directory, the test log) runs twice.
    ::execl("/bin/true", "true", static_cast<char*>(nullptr));
    ::kill(::getpid(), SIGKILL);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_EQ(report, "");
}

TEST_F(PortLookup, ListingIsTakenOnceOnFirstUse) {
  PrtdirIndex index(root_ + "/ports");
  EXPECT_FALSE(index.holds("later"));
  fs::create_directories(root_ + "/ports/later");
  EXPECT_FALSE(index.holds("later"));  // as in the listing taken before
  EXPECT_TRUE(PrtdirIndex(root_ + "/ports").holds("later"));
}

TEST_F(PortLookup, AvailableVersionReadsThePkgfileOfTheFirstHolder) {
  const std::string a = root_ + "/a", b = root_ + "/b";
  fs::create_directories(a + "/both");
  fs::create_directories(a + "/nopkgfile");
  fs::create_directories(b + "/both");
  fs::create_directories(b + "/nopkgfile");
  fs::create_directories(b + "/only-b");
  fs::create_directories(b + "/badutf8");
  std::ofstream(a + "/both/Pkgfile") << "version=1.0\nrelease=1\n";
  std::ofstream(b + "/both/Pkgfile") << "version=2.0\nrelease=1\n";
  std::ofstream(b + "/nopkgfile/Pkgfile") << "version=2.0\nrelease=1\n";
  std::ofstream(b + "/only-b/Pkgfile") << "name=only-b\r\nversion=3.1\r\nrelease=2\r\n";
  std::ofstream(b + "/badutf8/Pkgfile") << "version=1\nrelease=1\n# \xFF\n";
  fs::create_directory_symlink(b + "/only-b", a + "/linked");

  const std::string conf = root_ + "/prt-get.conf";
  std::ofstream(conf) << "prtdir " << a << "\nprtdir " << b.substr(1) << "\n";
  const std::vector<std::string> prtdirs{a, b.substr(1)};
  PortRepositories repositories(conf);
  for (const char* name : {"both", "nopkgfile", "only-b", "linked", "badutf8", "missing", "", "."}) {
    const auto dir = find_port_dir(prtdirs, name);
    const auto expected = dir ? extract_pkgfile_version(*dir) : std::nullopt;
    EXPECT_EQ(repositories.available_version(name), expected) << name;
    EXPECT_EQ(repositories.find_ports_in_repositories(name), dir) << name;
  }
  EXPECT_EQ(repositories.available_version("both"), "1.0-1");
  EXPECT_EQ(repositories.available_version("only-b"), "3.1-2");
  EXPECT_EQ(repositories.available_version("linked"), "3.1-2");
  EXPECT_EQ(repositories.available_version("nopkgfile"), std::nullopt);  // the first holder decides
  EXPECT_EQ(repositories.available_version("badutf8"), "1-1");  // a bad comment spoils nothing

  // Names that are paths are never looked up, although each reaches a
  // directory with a Pkgfile.
  std::ofstream(a + "/Pkgfile") << "version=9\nrelease=9\n";
  std::ofstream(root_ + "/Pkgfile") << "version=9\nrelease=9\n";
  const std::vector<std::string> paths{"",      ".",     "..", "../b/both",
                                       "both/", "/both", std::string("both\0", 5)};
  for (const std::string& name : paths) {
    EXPECT_FALSE(is_port_name(name)) << name;
    EXPECT_EQ(repositories.available_version(name), std::nullopt) << name;
    EXPECT_EQ(repositories.find_ports_in_repositories(name), std::nullopt) << name;
    EXPECT_EQ(find_port_dir(prtdirs, name), std::nullopt) << name;
  }

  PortRepositories without_conf(root_ + "/no-such.conf");
  EXPECT_EQ(without_conf.available_version("both"), std::nullopt);
}

// The first prtdirs share one table of listed names, a bit each; those past
// them list on their own. Each answer must still be the first prtdir's whose
// status call finds the name.
TEST_F(PortLookup, ManyPrtdirsAnswerAsTheStatusCalls) {
  constexpr int kCount = 70;
  std::vector<std::string> prtdirs;
  std::string conf_text;
  for (int i = 0; i < kCount; ++i) {
    prtdirs.push_back(root_ + "/r" + std::to_string(i));
    fs::create_directories(prtdirs.back() + "/p" + std::to_string(i));
    conf_text += "prtdir " + prtdirs.back() + "\n";
  }
  fs::create_symlink(root_ + "/nowhere", prtdirs[3] + "/shadow");  // dangling: not there
  fs::create_directories(prtdirs[5] + "/shadow");
  fs::create_symlink(root_ + "/target-dir", prtdirs[64] + "/linked");
  fs::create_directories(prtdirs[66] + "/late");
  fs::create_directories(prtdirs[68] + "/late");
  fs::create_directories(prtdirs[69] + "/linked");
  const std::string conf = root_ + "/many.conf";
  std::ofstream(conf) << conf_text;

  std::vector<std::string> names{"shadow", "late", "linked", "missing"};
  for (int i = 0; i < kCount; i += 3) names.push_back("p" + std::to_string(i));
  names.insert(names.end(), {"shadow", "late", "linked", "missing"});  // once listed
  for (const std::optional<std::size_t> expected : {std::optional<std::size_t>(), std::optional<std::size_t>(2),
                                                    std::optional<std::size_t>(100000)}) {
    PortRepositories repositories(conf);
    if (expected) repositories.expect_lookups(*expected);
    for (const std::string& name : names) {
      EXPECT_EQ(repositories.find_ports_in_repositories(name), find_port_dir(prtdirs, name))
          << name << " " << expected.value_or(0);
    }
  }
  EXPECT_EQ(find_port_dir(prtdirs, "shadow"), prtdirs[5] + "/shadow");
  EXPECT_EQ(find_port_dir(prtdirs, "linked"), prtdirs[64] + "/linked");
}

}  // namespace
}  // namespace dovi
