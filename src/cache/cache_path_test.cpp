/*
 * Checks the cache path in two steps. The choice of directory is tested as a pure function, with
 * environment and password values passed in, so neither the real environment nor the disk matters.
 * The full preparation then runs inside a temporary directory, where directories are really
 * created and real system errors come back.
 */
#include "cache/cache_path.h"
#include "support/scoped_temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace dovi {
namespace {

TEST(CachePath, ResolvesTheXdgCacheDirectory) {
  struct Case {
    const char* home_env;
    std::optional<std::string> passwd_home;
    const char* xdg_cache_home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/home/u", "/home/pw", nullptr, "/home/u/.cache"},
      {"/home/u/", std::nullopt, nullptr, "/home/u/.cache"},
      {"/home/u", std::nullopt, "/var/cache/u", "/var/cache/u"},
      {"/home/u", std::nullopt, "relative/cache", "/home/u/.cache"},  // relative: ignored
      {"/home/u", std::nullopt, "", "/home/u/.cache"},                // empty: ignored
      {"", "/home/pw", nullptr, ".cache"},                            // empty HOME counts as set
      {nullptr, "/home/pw", nullptr, "/home/pw/.cache"},
      {nullptr, "/home/pw", "/var/cache/u", "/var/cache/u"},
      {nullptr, std::nullopt, "/var/cache/u", std::nullopt},  // no home: nothing at all
      {nullptr, std::nullopt, nullptr, std::nullopt},
      {nullptr, std::nullopt, "relative", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_cache_dir(c.home_env, c.passwd_home, c.xdg_cache_home), c.expected)
        << (c.home_env ? c.home_env : "(unset)") << " "
        << (c.xdg_cache_home ? c.xdg_cache_home : "(unset)");
  }
  // A trailing separator must not be doubled.
  EXPECT_EQ(join_path("/c", "dovi.json"), "/c/dovi.json");
  EXPECT_EQ(join_path("/c/", "dovi.json"), "/c/dovi.json");
}

class TempDir : public ::testing::Test {
 protected:
  // Must stay declared before `dir_`, which is initialized from it; members are built in
  // declaration order.
  ScopedTempDir tmp_{"dovi-path"};
  const std::string dir_ = tmp_.path();
};

TEST_F(TempDir, PreparesTheCacheFilePathOrSaysWhyNot) {
  // The temporary stream closes at the end of the statement, so the file exists before the cases
  // run.
  std::ofstream(dir_ + "/file") << "x";
  // Not created here: the first case needs both this directory and ".cache" below it to be made.
  const std::string home = dir_ + "/home";
  struct Case {
    std::optional<std::string> home_env, xdg_cache_home;
    std::string expected;  // the path, or the error's display text
  };
  // The same plain file fails in two ways. As HOME it would have to hold ".cache", which gives
  // "Not a directory"; as XDG_CACHE_HOME it stands where the directory itself should be, which
  // gives "File exists". The numbers are Linux errno values. HOME is set in every case, so the
  // machine's password database plays no part.
  const Case cases[] = {
      {home, std::nullopt, home + "/.cache/dovi.json"},
      {home, dir_ + "/xdg/deep", dir_ + "/xdg/deep/dovi.json"},
      {dir_ + "/file", std::nullopt,
       "Failed to create cache file path: Not a directory (os error 20)"},
      {home, dir_ + "/file", "Failed to create cache file path: File exists (os error 17)"},
  };
  for (const Case& c : cases) {
    const auto prepared =
        prepare_cache_file_path(c.home_env ? c.home_env->c_str() : nullptr,
                                c.xdg_cache_home ? c.xdg_cache_home->c_str() : nullptr);
    if (prepared) {
      EXPECT_EQ(prepared.value(), c.expected);
      EXPECT_TRUE(
          std::filesystem::is_directory(std::filesystem::path(prepared.value()).parent_path()));
    } else {
      EXPECT_EQ(prepared.error().display_text(), c.expected);
    }
  }
  // Built by hand, because with HOME unset the outcome would depend on the password entry of the
  // user running the test.
  EXPECT_EQ(CachePathError{NoHomeDirectory{}}.display_text(),
            "Failed to set up the XDG base directories: no home directory found");
}

}  // namespace
}  // namespace dovi
