#include "watch/live_report.h"

#include <limits.h>
#include <sys/inotify.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/scoped_temp_dir.h"

namespace dovi {
namespace {

void write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

std::string pkgfile(const std::string& version) { return "version=" + version + "\nrelease=1\n"; }

// A system below a temporary directory: bash and vim installed, bash's port
// in core at its version, vim's in opt at another; the configuration lists
// core and opt.
class LiveReportTest : public ::testing::Test {
 protected:
  LiveReportTest() : inotify_(Inotify::open().value()) {
    write(root() + "/db", "bash\n5.2-1\n\nvim\n9.0-1\n\n");
    write(root() + "/etc/prt-get.conf", "prtdir " + root() + "/core\nprtdir " + root() + "/opt\n");
    write(root() + "/core/bash/Pkgfile", pkgfile("5.2"));
    write(root() + "/opt/vim/Pkgfile", pkgfile("9.1"));
    std::filesystem::create_directories(root() + "/cache");
    live_.emplace(
        ReportSources{root() + "/db", root() + "/cache/dovi.json", root() + "/etc/prt-get.conf"},
        &inotify_);
    live_->rebuild();
  }

  const std::string& root() const { return dir_.path(); }

  // Notes the events queued by now; whether they left work.
  bool note_events() {
    EXPECT_FALSE(inotify_.read_events([this](const InotifyEvent& event) { live_->note(event); }));
    return live_->unsettled();
  }

  std::size_t rows() const { return live_->report().rows.size(); }

  ScopedTempDir dir_{"dovi-live"};
  Inotify inotify_;
  std::optional<LiveReport> live_;
};

TEST_F(LiveReportTest, APkgfileEditOfAnInstalledPortIsWorkedOff) {
  EXPECT_EQ(rows(), 1u);
  write(root() + "/opt/vim/Pkgfile", pkgfile("9.0"));
  ASSERT_TRUE(note_events());
  live_->settle();
  EXPECT_FALSE(live_->unsettled());
  EXPECT_EQ(rows(), 0u);
}

// What cannot change the report leaves no work at all.
TEST_F(LiveReportTest, ChangesNoInstalledPortDependsOnLeaveNoWork) {
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"another file in a port directory", root() + "/opt/vim/.footprint"},
      {"a port nobody installed", root() + "/core/zsh/Pkgfile"},
      {"a port in a prtdir after the one that holds it", root() + "/opt/bash/Pkgfile"},
      {"another file beside the database", root() + "/db.backup"},
      {"another file beside the configuration", root() + "/etc/pkgadd.conf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.path, pkgfile("1"));
    EXPECT_FALSE(note_events());
  }
  EXPECT_EQ(rows(), 1u);
}

TEST_F(LiveReportTest, APortInAnEarlierPrtdirTakesPrecedence) {
  write(root() + "/core/vim/Pkgfile", pkgfile("9.0"));
  ASSERT_TRUE(note_events());
  live_->settle();
  EXPECT_EQ(rows(), 0u);
  // The earlier port directory is now the one watched for vim's version.
  write(root() + "/core/vim/Pkgfile", pkgfile("9.2"));
  ASSERT_TRUE(note_events());
  live_->settle();
  ASSERT_EQ(rows(), 1u);
  EXPECT_EQ(live_->report().rows[0].available, "9.2-1");
}

// Port directories that come and go a thousand times leave the number of
// watches where it was.
TEST_F(LiveReportTest, WatchesStayFlatWhilePortDirectoriesComeAndGo) {
  const std::size_t before = live_->watch_count();
  for (int i = 0; i < 1000; ++i) {
    write(root() + "/core/vim/Pkgfile", pkgfile(std::to_string(i)));
    note_events();
    live_->settle();
    std::filesystem::remove_all(root() + "/core/vim");
    note_events();
    live_->settle();
  }
  EXPECT_EQ(live_->watch_count(), before);
  EXPECT_EQ(rows(), 1u);
  EXPECT_EQ(live_->report().rows[0].available, "9.1-1");
}

// A name that leaves the database takes its port-directory watches along;
// when it comes back it is looked up and watched again.
TEST_F(LiveReportTest, ANameThatLeavesAndReturnsIsWatchedOnlyWhileInstalled) {
  const std::size_t before = live_->watch_count();
  for (int i = 0; i < 3; ++i) {
    write(root() + "/db", "bash\n5.2-1\n\n");
    ASSERT_TRUE(note_events());
    live_->settle();
    EXPECT_EQ(live_->watch_count(), before - 1);
    EXPECT_EQ(rows(), 0u);
    write(root() + "/opt/vim/Pkgfile", pkgfile("9.2"));
    EXPECT_FALSE(note_events());

    write(root() + "/db", "bash\n5.2-1\n\nvim\n9.0-1\n\n");
    ASSERT_TRUE(note_events());
    live_->settle();
    EXPECT_EQ(live_->watch_count(), before);
    ASSERT_EQ(rows(), 1u);
    EXPECT_EQ(live_->report().rows[0].available, "9.2-1");
    write(root() + "/opt/vim/Pkgfile", pkgfile("9.0"));
    ASSERT_TRUE(note_events());
    live_->settle();
    EXPECT_EQ(rows(), 0u);
  }
}

// A collection that is a link to a directory elsewhere, moved away and back
// and re-pointed many times: each time the answer follows, and the watches
// end where they were.
TEST_F(LiveReportTest, ALinkedCollectionFollowedThroughMovesAndRepointsWithFlatWatches) {
  std::filesystem::create_directories(root() + "/srv/other/bash");
  std::filesystem::rename(root() + "/core", root() + "/srv/core");
  write(root() + "/srv/other/bash/Pkgfile", pkgfile("5.3"));
  std::filesystem::create_directory_symlink(root() + "/srv/core", root() + "/core");
  live_->rebuild();
  ASSERT_EQ(rows(), 1u);
  const std::size_t before = live_->watch_count();
  const auto settled_rows = [this] {
    note_events();
    live_->settle();
    return rows();
  };
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    std::filesystem::rename(root() + "/srv/core", root() + "/srv/core.away");
    EXPECT_EQ(settled_rows(), 2u);  // bash has no port
    std::filesystem::rename(root() + "/srv/core.away", root() + "/srv/core");
    EXPECT_EQ(settled_rows(), 1u);
    std::filesystem::remove(root() + "/core");
    std::filesystem::create_directory_symlink("srv/other", root() + "/core");
    EXPECT_EQ(settled_rows(), 2u);  // bash differs
    std::filesystem::remove(root() + "/core");
    std::filesystem::create_directory_symlink(root() + "/srv/core", root() + "/core");
    EXPECT_EQ(settled_rows(), 1u);
    EXPECT_EQ(live_->watch_count(), before);
  }
}

// A prtdir so deep that a port's Pkgfile path reaches PATH_MAX holds no
// port, at the start and after the Pkgfile changes, as in a one-shot run;
// a shorter name below it does.
TEST_F(LiveReportTest, APkgfilePathTooLongForTheSystemHasNoVersionAtTheStartAndAfterAChange) {
  std::string deep = root() + "/deep";
  while (deep.size() < PATH_MAX - 16) deep += "/.";
  const std::string name(PATH_MAX - deep.size() - std::string("/Pkgfile").size(), 'q');
  const std::string fits = name.substr(2);
  write(root() + "/deep/" + name + "/Pkgfile", pkgfile("1.0"));
  write(root() + "/deep/" + fits + "/Pkgfile", pkgfile("1.0"));
  write(root() + "/etc/prt-get.conf", "prtdir " + deep + "\n");
  write(root() + "/db", name + "\n1.0-1\n\n" + fits + "\n1.0-1\n\n");
  live_->note({-1, IN_Q_OVERFLOW, {}});
  live_->settle();
  const auto shown = [this] {
    std::string out;
    for (const ReportRow& row : live_->report().rows) {
      out += row.name + " " + std::string(shown_available_version(row)) + "\n";
    }
    return out;
  };
  EXPECT_EQ(shown(), name + " N/A\n");
  write(root() + "/deep/" + name + "/Pkgfile", pkgfile("2.0"));
  write(root() + "/deep/" + fits + "/Pkgfile", pkgfile("2.0"));
  ASSERT_TRUE(note_events());
  live_->settle();
  EXPECT_EQ(shown(), name + " N/A\n" + fits + " 2.0-1\n");
}

TEST_F(LiveReportTest, AnOverflowedQueueRebuildsEverything) {
  write(root() + "/db", "bash\n5.1-1\n\n");
  live_->note({-1, IN_Q_OVERFLOW, {}});
  ASSERT_TRUE(live_->unsettled());
  live_->settle();
  ASSERT_EQ(rows(), 1u);
  EXPECT_EQ(live_->report().rows[0].name, "bash");
}

}  // namespace
}  // namespace dovi
