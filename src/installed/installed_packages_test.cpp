/*
 * Runs load_installed_packages on real files in a temporary directory and checks the list, the
 * errors and what the cache file holds afterwards. The clock and the database time are passed in
 * through InstalledSource, so the choice between cache and database does not depend on when the
 * test runs.
 */
#include "installed/installed_packages.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/scoped_temp_dir.h"

namespace dovi {
namespace {

// A file that cannot be opened gives nullopt, which keeps a missing cache file apart from an empty
// one.
std::optional<std::string> slurp(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(InstalledListLoad, TakesAValidCacheElseReadsTheDatabaseAndCachesIt) {
  const InstalledPackageList from_db{{"bash", "5.2-1"}, {"zlib", "1.3-1"}};
  // Valid while the database's second is 100: it was recorded for that second and taken one second
  // later. Its list differs from the database's, so the result shows which source was used.
  const std::string cached_record = R"({"data":[["vim",null]],"timestamp":101,"db_mod_time":100})";
  // Left open after db_mod_time; each case adds the expected time and the closing brace. The
  // timestamp 500 is the clock passed in below.
  const std::string rewritten =
      R"({"data":[["bash","5.2-1"],["zlib","1.3-1"]],"timestamp":500,"db_mod_time":)";
  struct Case {
    const char* what;
    bool db_present;
    std::optional<std::string> cache_before;
    std::optional<std::uint64_t> db_mod_time;  // measured by path before
    std::int64_t db_file_time;                 // of the file that is read
    InstalledPackageList expected;
    std::optional<std::string> fetch_error;
    std::optional<std::string> cache_after;
  };
  // Where the valid record is used there is no database file, so an attempt to read one would show
  // up as a fetch error. A database time of -5 lies before the epoch and is stored as 0.
  const Case cases[] = {
      {"no cache file", true, std::nullopt, 100, 100, from_db, std::nullopt, rewritten + "100}"},
      {"valid record, database never read",
       false,
       cached_record,
       100,
       100,
       {{"vim", std::nullopt}},
       std::nullopt,
       cached_record},
      {"database changed since", true, cached_record, 101, 101, from_db, std::nullopt,
       rewritten + "101}"},
      {"invalid record", true, "{\"data\":", 100, 100, from_db, std::nullopt, rewritten + "100}"},
      // The record carries the time of the file that was read, whatever
      // the path showed before.
      {"database replaced after its time was taken", true, std::nullopt, 100, 102, from_db,
       std::nullopt, rewritten + "102}"},
      {"database time not measured", true, cached_record, std::nullopt, 100, from_db, std::nullopt,
       rewritten + "100}"},
      {"database time before the epoch", true, cached_record, std::nullopt, -5, from_db,
       std::nullopt, rewritten + "0}"},
      {"database missing: cache left alone",
       false,
       "{}",
       std::nullopt,
       100,
       {},
       "IO error: No such file or directory (os error 2)",
       "{}"},
  };
  for (const Case& c : cases) {
    ScopedTempDir tmp("dovi-installed");
    // The time by path comes from the case and not from the file, so the two can disagree, as when
    // a database is replaced between the measurement and the read.
    const InstalledSource source{tmp.path() + "/db", tmp.path() + "/dovi.json", 500, c.db_mod_time};
    if (c.db_present) {
      std::ofstream(source.db_path) << "bash\n5.2-1\nusr/\n\nzlib\n1.3-1\n";
      // Set after the stream above has closed, since writing would change the modification time
      // again. The second entry is the modification time, the first the access time.
      const struct timespec times[2] = {{c.db_file_time, 0}, {c.db_file_time, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, source.db_path.c_str(), times, 0), 0);
    }
    if (c.cache_before) std::ofstream(source.cache_path) << *c.cache_before;

    const InstalledListLoad result = load_installed_packages(source);
    EXPECT_EQ(result.packages, c.expected) << c.what;
    EXPECT_EQ(result.fetch_error ? std::optional(result.fetch_error->display_text()) : std::nullopt,
              c.fetch_error)
        << c.what;
    EXPECT_FALSE(result.cache_write_error) << c.what;
    // Also shows that the "{}" of the failed read is still there, not replaced by an empty list.
    EXPECT_EQ(slurp(source.cache_path), c.cache_after) << c.what;
  }
}

TEST(InstalledListLoad, ListStandsWhenTheCacheCannotBeWritten) {
  ScopedTempDir tmp("dovi-installed");
  // The directory "gone" is not created, so there is no record to read and none can be written.
  // The list then comes from the database, and the time 100 is not consulted.
  const InstalledSource source{tmp.path() + "/db", tmp.path() + "/gone/dovi.json", 500, 100};
  std::ofstream(source.db_path) << "bash\n5.2-1\n";
  const InstalledListLoad result = load_installed_packages(source);
  EXPECT_EQ(result.packages, (InstalledPackageList{{"bash", "5.2-1"}}));
  EXPECT_FALSE(result.fetch_error);
  // An ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(result.cache_write_error);
  EXPECT_EQ(result.cache_write_error->display_text(),
            "IO error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace dovi
