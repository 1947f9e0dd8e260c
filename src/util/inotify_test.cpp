/*
 * Runs a real inotify instance against temporary directories. Each step changes the directory,
 * then drains the queue and compares what came out, so a drain also clears the way for the next
 * step.
 */
#include "util/inotify.h"

#include <sys/inotify.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "support/scoped_temp_dir.h"

namespace dovi {
namespace {

// An event with its own copy of the name, which outlives the read buffer.
struct Seen {
  int wd;
  std::uint32_t mask;
  std::string name;
};

// Returns at once when nothing is queued, since the descriptor does not block; events must
// therefore be caused before the call.
std::vector<Seen> drain(Inotify& inotify) {
  std::vector<Seen> seen;
  const auto error = inotify.read_events([&seen](const InotifyEvent& event) {
    seen.push_back({event.wd, event.mask, std::string(event.name)});
  });
  EXPECT_FALSE(error.has_value());
  return seen;
}

TEST(Inotify, EventsOfADirectoryWithTheirNamesThenIgnoredOnceRemoved) {
  ScopedTempDir dir("dovi-inotify");
  auto inotify = Inotify::open();
  ASSERT_TRUE(inotify.ok());
  const auto wd = inotify.value().add_watch(dir.path(), IN_CREATE | IN_CLOSE_WRITE | IN_DELETE);
  ASSERT_TRUE(wd.ok());
  EXPECT_TRUE(drain(inotify.value()).empty());  // nothing queued: no block, no error

  // The temporary stream closes at the end of this statement, so IN_CLOSE_WRITE is queued before
  // the removal below. Opening and modifying the file are not in the mask, which leaves exactly
  // three events.
  std::ofstream(dir.path() + "/Pkgfile") << "version=1\n";
  std::filesystem::remove(dir.path() + "/Pkgfile");
  const auto seen = drain(inotify.value());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].mask, static_cast<std::uint32_t>(IN_CREATE));
  EXPECT_EQ(seen[1].mask, static_cast<std::uint32_t>(IN_CLOSE_WRITE));
  EXPECT_EQ(seen[2].mask, static_cast<std::uint32_t>(IN_DELETE));
  for (const Seen& event : seen) {
    EXPECT_EQ(event.wd, wd.value());
    EXPECT_EQ(event.name, "Pkgfile");
  }

  inotify.value().remove_watch(wd.value());
  const auto after = drain(inotify.value());
  ASSERT_EQ(after.size(), 1u);
  // The kernel sends IN_IGNORED although the mask never asked for it, and without a name because
  // it concerns the watch itself.
  EXPECT_EQ(after[0].mask, static_cast<std::uint32_t>(IN_IGNORED));
  EXPECT_EQ(after[0].name, "");
}

TEST(Inotify, AddWatchKeepsTheErrorOfAPathThatIsNoDirectory) {
  ScopedTempDir dir("dovi-inotify");
  std::ofstream(dir.path() + "/file") << "x";
  auto inotify = Inotify::open();
  ASSERT_TRUE(inotify.ok());
  const auto missing = inotify.value().add_watch(dir.path() + "/missing", IN_CREATE | IN_ONLYDIR);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), ENOENT);
  // The file exists, so only IN_ONLYDIR makes this fail; without that flag a plain file can be
  // watched.
  const auto file = inotify.value().add_watch(dir.path() + "/file", IN_CREATE | IN_ONLYDIR);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().code(), ENOTDIR);
}

}  // namespace
}  // namespace dovi
