/*
 * Runs walk_path over real directories and links in a temporary tree and compares, in order, the
 * directories it watched. Recorder is the owner the walk reports to: role() notes the place and
 * entry asked for, and keep(), which follows once the watch stands, joins them with the directory.
 * The pairing holds because the walk calls role() before each keep(). The tree is built once,
 * while each case gets its own inotify instance, map and recorder.
 */
#include "watch/path_walk.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/scoped_temp_dir.h"

namespace dovi {
namespace {

// Each directory the walk watched, below the test's directory: its place,
// the entry its role is for, and whether it was reached through a link to
// the followed file.
struct Watched {
  std::string dir;
  Place place;
  std::string entry;
  bool through_linked_file;

  bool operator==(const Watched&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Watched& w) {
  return out << "{" << w.dir << ", " << static_cast<int>(w.place) << ", " << w.entry << ", "
             << w.through_linked_file << "}";
}

// Records the walk; each place gets a role of its own kind, so that the
// map keeps one role for each.
class Recorder final : public WalkOwner {
 public:
  explicit Recorder(std::string root) : root_(std::move(root)) {}

  WatchRole role(Place place, std::string_view entry, bool through_linked_file) override {
    last_ = {place, std::string(entry), through_linked_file};
    return WatchRole::ancestor(static_cast<std::uint32_t>(place), entry);
  }
  void keep(int, const WatchRole&, std::string_view, const std::string& dir) override {
    // A directory outside the root is kept whole in brackets, so "/" reads "(/)" and cannot pass
    // for the root itself, which reads "".
    const std::string relative =
        dir.starts_with(root_) ? dir.substr(root_.size()) : "(" + dir + ")";
    watched.push_back({relative, last_.place, last_.entry, last_.through});
  }
  std::optional<int> held(const std::string&) const override { return std::nullopt; }
  // The walk goes on reading a link's target through this view while later links add more texts; a
  // deque's emplace_back leaves the strings it already holds in place.
  std::string_view keep_text(std::string text) override { return texts_.emplace_back(text); }
  void reached(const std::string&) override {}

  std::vector<Watched> watched;

 private:
  struct Last {
    Place place;
    std::string entry;
    bool through;
  };
  std::string root_;
  Last last_{};
  std::deque<std::string> texts_;
};

void make_file(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "x";
}

TEST(PathWalk, WatchesEachDirectoryOnTheWayAndFollowsLinks) {
  struct Case {
    const char* what;
    std::string path;  // below the test's directory, which counts as watched
    bool names_file;
    std::vector<Watched> expected;
  };
  const std::vector<Case> cases = {
      {"a directory",
       "/a/b",
       false,
       {{"/a", Place::kWay, "b", false}, {"/a/b", Place::kEnd, "", false}}},
      {"a file", "/a/f", true, {{"/a", Place::kHolder, "f", false}}},
      {"a missing part: the deepest that exists",
       "/a/none/f",
       true,
       {{"/a", Place::kWay, "none", false}}},
      {"a relative link on the way",
       "/rel/f",
       true,
       {{"", Place::kWay, "a", false}, {"/a", Place::kHolder, "f", false}}},
      {"an absolute link on the way, walked from the root", "/abs/f", true, {}},
      {"a link to the file: the way to its target too, \"..\" a component of it",
       "/c/link",
       true,
       {{"/c", Place::kHolder, "link", false},
        {"/c", Place::kWay, "..", true},
        {"/c/..", Place::kWay, "a", true},
        {"/c/../a", Place::kHolder, "f", true}}},
      {"a loop of links ends",
       "/loop1/f",
       true,
       {{"", Place::kWay, "loop2", false}, {"", Place::kWay, "loop1", false}}},
  };
  const ScopedTempDir tmp("dovi-walk");
  const std::string& root = tmp.path();
  make_file(root + "/a/f");
  std::filesystem::create_directories(root + "/a/b");
  std::filesystem::create_directories(root + "/c");
  std::filesystem::create_directory_symlink("a", root + "/rel");
  std::filesystem::create_directory_symlink(root + "/a", root + "/abs");
  // Read from /c, this target goes up through ".." and down into /a. The walk appends ".." like a
  // name and does not fold it, hence "/c/../a" in the expected list.
  std::filesystem::create_symlink("../a/f", root + "/c/link");
  std::filesystem::create_directory_symlink("loop2", root + "/loop1");
  std::filesystem::create_directory_symlink("loop1", root + "/loop2");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Inotify inotify = Inotify::open().value();
    WatchMap watches(inotify);
    Recorder recorder(root);
    const std::string path = root + c.path;
    // Passing root.size() counts the root as watched by someone else, so it is recorded as "" only
    // when a link leads the walk back through it.
    EXPECT_EQ(walk_path(watches, path, root.size(), c.names_file, recorder), std::nullopt);
    if (c.path == "/abs/f") {
      // From the root down to the holder of the file, every directory.
      ASSERT_FALSE(recorder.watched.empty());
      // The absolute target empties the walk's directory, which is then watched as "/". What lies
      // between depends on where the temporary directory is, so only the two ends are compared.
      EXPECT_EQ(recorder.watched.front(), (Watched{"(/)", Place::kWay, "tmp", false}));
      EXPECT_EQ(recorder.watched.back(), (Watched{"/a", Place::kHolder, "f", false}));
      continue;
    }
    if (c.path == "/loop1/f") {
      // 40 links followed, as many watches of the directory, then it stops.
      EXPECT_EQ(recorder.watched.size(), 40u);
      // The entries alternate between loop2 and loop1, so the first two show the pattern of all
      // 40.
      recorder.watched.resize(2);
    }
    EXPECT_EQ(recorder.watched, c.expected);
  }
}

}  // namespace
}  // namespace dovi
