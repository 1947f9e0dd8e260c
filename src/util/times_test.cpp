#include "util/times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "support/scoped_temp_dir.h"

namespace dovi {
namespace {

// A file's time before the epoch is an absent value, a missing file a
// failure with its errno.
TEST(ModificationSeconds, TellsAbsentFromFailed) {
  const ScopedTempDir tmp("dovi-times");
  const std::string file = tmp.path() + "/file";
  std::ofstream(file) << "x";
  const struct {
    time_t seconds;
    std::optional<std::uint64_t> expected;
  } cases[] = {{1'700'000'000, 1'700'000'000}, {0, 0}, {-5, std::nullopt}};
  for (const auto& c : cases) {
    const struct timespec times[2] = {{c.seconds, 0}, {c.seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const auto measured = modification_seconds(file);
    ASSERT_TRUE(measured.ok()) << c.seconds;
    EXPECT_EQ(measured.value(), c.expected) << c.seconds;
  }
  const auto missing = modification_seconds(tmp.path() + "/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), ENOENT);
}

}  // namespace
}  // namespace dovi
