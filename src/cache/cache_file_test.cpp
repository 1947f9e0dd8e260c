#include "cache/cache_file.h"
#include "support/scoped_temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace dovi {
namespace {

TEST(CacheValidity, NeedsTheDatabaseSecondAndARecordWrittenAfterIt) {
  struct Case {
    std::optional<std::uint64_t> timestamp, db_mod_time, measured;
    bool valid;
  };
  const Case cases[] = {
      {101, 100, 100, true},   // unchanged database
      {101, 100, 99, false},   // database restored to an older time
      {101, 100, 101, false},  // database changed since
      {100, 100, 100, false},  // written within the database's second
      {99, 100, 100, false},
      {std::nullopt, 100, 100, false},
      {101, std::nullopt, 100, false},
      {101, 100, std::nullopt, false},      // database time not measurable
      {~0ull, ~0ull - 1, ~0ull - 1, true},  // compared as unsigned 64-bit
  };
  for (const Case& c : cases) {
    const CacheData record{{}, c.timestamp, c.db_mod_time};
    EXPECT_EQ(is_cache_valid_at(record, c.measured), c.valid)
        << c.timestamp.value_or(0) << " " << c.db_mod_time.value_or(0) << " "
        << c.measured.value_or(0);
  }
}

class CacheDir : public ::testing::Test {
 protected:
  ScopedTempDir tmp_{"dovi-cache"};
  const std::string dir_ = tmp_.path();

  std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(CacheDir, SavedRecordIsReadBack) {
  const std::string path = dir_ + "/dovi.json";
  const InstalledPackageList packages{{"bash", "5.2-1"}, {"zlib", "1.3-1"}};
  ASSERT_EQ(save_cache_to_file(path, packages, 1700000000, 1700000001), std::nullopt);
  EXPECT_EQ(
      slurp(path),
      R"({"data":[["bash","5.2-1"],["zlib","1.3-1"]],"timestamp":1700000001,"db_mod_time":1700000000})");
  const auto read = read_cache_from_file(path);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, (CacheData{packages, 1700000001, 1700000000}));

  // A shorter record truncates the longer one.
  ASSERT_EQ(save_cache_to_file(path, {}, 5, std::nullopt), std::nullopt);
  EXPECT_EQ(slurp(path), R"({"data":[],"timestamp":null,"db_mod_time":5})");
}

// A file that cannot be opened, is not regular (see open_regular_file) or
// holds no record reads as no record.
TEST_F(CacheDir, MissingOrInvalidFileReadsAsNothing) {
  EXPECT_EQ(read_cache_from_file(dir_ + "/absent.json"), std::nullopt);
  std::ofstream(dir_ + "/bad.json") << "{\"data\":[]";
  EXPECT_EQ(read_cache_from_file(dir_ + "/bad.json"), std::nullopt);
  ASSERT_EQ(::mkfifo((dir_ + "/fifo.json").c_str(), 0644), 0);
  EXPECT_EQ(read_cache_from_file(dir_ + "/fifo.json"), std::nullopt);  // without blocking
}

// A valid record is believed only from a file of the effective user's own.
TEST_F(CacheDir, RecordOfAnotherOwnerReadsAsNothing) {
  const std::string path = dir_ + "/dovi.json";
  ASSERT_EQ(save_cache_to_file(path, {{"bash", "5.2-1"}}, 1, 2), std::nullopt);
  ASSERT_TRUE(read_cache_from_file(path).has_value());
  if (::geteuid() != 0) GTEST_SKIP() << "changing the owner needs root";
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  EXPECT_EQ(read_cache_from_file(path), std::nullopt);
}

// A valid record is believed only from the user's own regular file that
// neither its group nor others can write, and never through a link.
TEST_F(CacheDir, RecordThatOthersCouldHaveWrittenReadsAsNothing) {
  const std::string record = dir_ + "/record.json";
  ASSERT_EQ(save_cache_to_file(record, {{"bash", "5.2-1"}}, 1, 2), std::nullopt);
  const std::string text = slurp(record);
  const struct {
    std::string name;
    mode_t mode;
    bool believed;
  } cases[] = {
      {"own.json", 0644, true},
      {"read-only.json", 0444, true},
      {"private.json", 0600, true},
      {"group-writable.json", 0664, false},
      {"world-writable.json", 0646, false},
      {"open-to-all.json", 0666, false},
  };
  for (const auto& c : cases) {
    const std::string path = dir_ + "/" + c.name;
    std::ofstream(path) << text;
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    EXPECT_EQ(read_cache_from_file(path).has_value(), c.believed) << c.name;
  }
  const std::string link = dir_ + "/link.json";
  ASSERT_EQ(::symlink(record.c_str(), link.c_str()), 0);
  ASSERT_TRUE(read_cache_from_file(record).has_value());
  EXPECT_EQ(read_cache_from_file(link), std::nullopt);
}

// The new file is 0644 less the umask: under umask 000 no one else may
// write it, and under 002 it is still believed.
TEST_F(CacheDir, NewFileIsWritableByTheUserAlone) {
  const std::string path = dir_ + "/dovi.json";
  for (const auto& [mask, mode] :
       {std::pair<mode_t, mode_t>{0, 0644}, {002, 0644}, {022, 0644}, {077, 0600}}) {
    const mode_t old_mask = ::umask(mask);
    const auto error = save_cache_to_file(path, {{"bash", "5.2-1"}}, 1, 2);
    ::umask(old_mask);
    ASSERT_EQ(error, std::nullopt);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << "umask " << mask;
    EXPECT_TRUE(read_cache_from_file(path).has_value()) << "umask " << mask;
  }
}

TEST_F(CacheDir, CreateFailureIsAnIoError) {
  const auto error = save_cache_to_file(dir_ + "/no/such/dir/dovi.json", {}, 1, 2);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->display_text(), "IO error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace dovi
