// Listing a directory: every entry with its type, through as many reads as
// a large directory takes; the open's failure for what is no directory.
#include "util/dir_listing.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/scoped_temp_dir.h"

namespace dovi {
namespace {

namespace fs = std::filesystem;

TEST(DirListing, GivesEveryEntryAndWhetherItMayBeADirectory) {
  ScopedTempDir tmp("dovi-listing");
  const std::string& root = tmp.path();
  fs::create_directory(root + "/dir");
  std::ofstream(root + "/file") << "x";
  fs::create_symlink("dir", root + "/link");
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0644), 0);
  for (int i = 0; i < 3000; ++i) fs::create_directory(root + "/d" + std::to_string(i));

  auto dir = OpenDirectory::open((root + "/").c_str());
  ASSERT_TRUE(dir);
  auto listing = dir.value().list();
  ASSERT_TRUE(listing);
  std::map<std::string, bool> seen;  // name -> may be a directory
  for (const DirEntry entry : listing.value()) {
    EXPECT_TRUE(seen.emplace(std::string(entry.name), entry.may_be_directory()).second)
        << entry.name;
  }
  EXPECT_EQ(seen.size(), 3006u);
  EXPECT_EQ(listing.value().size(), 3006u);
  const std::map<std::string, bool> expected{{".", true},     {"..", true},   {"dir", true},
                                             {"file", false}, {"link", true}, {"fifo", false},
                                             {"d0", true},    {"d2999", true}};
  for (const auto& [name, may_be_directory] : expected) {
    ASSERT_TRUE(seen.count(name)) << name;
    EXPECT_EQ(seen[name], may_be_directory) << name;
  }

  dir.value().close();
  EXPECT_FALSE(dir.value().is_open());
  EXPECT_EQ(OpenDirectory::open((root + "/file").c_str()).error().code(), ENOTDIR);
  EXPECT_EQ(OpenDirectory::open((root + "/missing").c_str()).error().code(), ENOENT);
  EXPECT_TRUE(OpenDirectory::open((root + "/link").c_str()));  // links are followed

  // Read through a page at a time, 3006 entries need many reads; what is
  // no directory fails at the open.
  char buffer[512];
  EXPECT_TRUE(read_through_directory((root + "/").c_str(), buffer, sizeof buffer));
  EXPECT_TRUE(read_through_directory((root + "/link").c_str(), buffer, sizeof buffer));
  EXPECT_FALSE(read_through_directory((root + "/file").c_str(), buffer, sizeof buffer));
  EXPECT_FALSE(read_through_directory((root + "/missing").c_str(), buffer, sizeof buffer));
}

}  // namespace
}  // namespace dovi
