/*
 * Checks creation of nested directories in a temporary directory, both repeated calls that must
 * succeed and the exact error text when a regular file is in the way.
 */
#include "util/path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/scoped_temp_dir.h"

namespace dovi {
namespace {

TEST(CreateDirAll, CreatesMissingParentsAndAcceptsExistingDirectories) {
  const ScopedTempDir tmp("dovi-dirs");
  const std::string deep = tmp.path() + "/a/b/c";
  EXPECT_EQ(create_dir_all(deep), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_EQ(create_dir_all(deep), std::nullopt);
  EXPECT_EQ(create_dir_all(tmp.path() + "/a/b/"), std::nullopt);
}

TEST(CreateDirAll, ReportsWhyADirectoryCannotBeCreated) {
  const ScopedTempDir tmp("dovi-dirs");
  std::ofstream(tmp.path() + "/file") << "x";
  // Making the parent "file" gives EEXIST, which is passed over, so the error comes from the last
  // mkdir().
  const auto below_file = create_dir_all(tmp.path() + "/file/cache");
  ASSERT_TRUE(below_file.has_value());
  EXPECT_EQ(below_file->display_text(), "Not a directory (os error 20)");
  // Here EEXIST is kept, because what exists is not a directory.
  const auto is_file = create_dir_all(tmp.path() + "/file");
  ASSERT_TRUE(is_file.has_value());
  EXPECT_EQ(is_file->display_text(), "File exists (os error 17)");
}

}  // namespace
}  // namespace dovi
