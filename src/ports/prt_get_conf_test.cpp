#include "ports/prt_get_conf.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace dovi {
namespace {

std::vector<std::string> parse(std::string_view text) {
  LineReader lines(text);
  return parse_prtdirs(lines);
}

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
      {"prtdir /a\nbad \xFF\nprtdir /b\n", {"/a"}},  // reading ends at an unreadable line
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.text;
}

TEST(PrtGetConf, MissingFileIsItsOpenFailure) {
  const auto result = read_prtdirs("/nonexistent/prt-get.conf");
  ASSERT_TRUE(std::holds_alternative<IoError>(result));
  EXPECT_EQ(std::get<IoError>(result).code, ENOENT);
}

}  // namespace
}  // namespace dovi
