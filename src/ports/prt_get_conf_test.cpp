#include "ports/prt_get_conf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <optional>

#include "support/scoped_temp_dir.h"

namespace dovi {
namespace {

std::vector<std::string> parse(std::string_view text) { return parse_prtdirs(text); }

TEST(PrtGetConf, TakesTheTrimmedValueOfEachPrtdirLine) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"prtdir /usr/ports/core\nprtdir /usr/ports/opt\n", {"/usr/ports/core", "/usr/ports/opt"}},
      {"prtdir    /usr/ports/opt   \n", {"/usr/ports/opt"}},
      {"# prtdir /a\n prtdir /b\nPRTDIR /c\nprtdir\t/d\nprtdirs /e\nwritelog enabled\n", {}},
      {"prtdir /usr/ports/mine:foo, bar\n", {"/usr/ports/mine:foo, bar"}},
      {"prtdir /usr/ports/core\r\n", {"/usr/ports/core"}},
      {"prtdir /a\n# caf\xE9\nprtdir /b\n", {"/a", "/b"}},  // an unreadable line is skipped
      {"prtdir /a\xE9\nprtdir /b\n", {"/b"}},
      {"", {}},
      // A value that holds a NUL names no directory.
      {std::string("prtdir /usr/ports/opt\0\nprtdir /a\0b\nprtdir /b\n", 45), {"/b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

TEST(PrtGetConf, MissingFileIsItsOpenFailure) {
  const auto result = read_prtdirs("/nonexistent/prt-get.conf");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), ENOENT);
}

// A configuration that is not a regular file (see open_regular_file), or
// cannot be read, fails as a missing one would, at once: a FIFO without a
// writer must not block.
TEST(PrtGetConf, FileThatIsNotRegularIsAFailure) {
  const ScopedTempDir tmp("dovi-conf");
  const std::string fifo = tmp.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const struct {
    std::string path;
    std::optional<int> code;  // nothing: "not a regular file"
  } cases[] = {{fifo, std::nullopt},
               {"/proc/self/mem", EIO}};  // a regular file whose first read fails
  for (const auto& c : cases) {
    const auto result = read_prtdirs(c.path);
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(result.error().code(), c.code) << c.path;
  }
  const std::string huge = tmp.path() + "/huge";
  std::ofstream(huge) << "prtdir /a\n";
  ASSERT_EQ(::truncate(huge.c_str(), kMaxPrtGetConfSize + 1), 0);
  const auto too_large = read_prtdirs(huge);
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error().code(), EFBIG);

  std::ofstream(tmp.path() + "/conf")
      << "prtdir /a\n"
      << std::string(kMaxPrtGetConfLine + 1, 'x') << "\nprtdir /b\n";
  const auto long_line = read_prtdirs(tmp.path() + "/conf");
  ASSERT_TRUE(long_line.ok());
  EXPECT_EQ(long_line.value(), (std::vector<std::string>{"/a", "/b"}));
}

}  // namespace
}  // namespace dovi
