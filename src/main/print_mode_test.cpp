#include "main/print_mode.h"

#include <gtest/gtest.h>

namespace dovi {
namespace {

TEST(PrintMode, WritesTheFormTheOptionSelects) {
  const std::vector<std::string> report{"H", "a", "b", "c"};
  struct Case {
    std::optional<std::string> option;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "3\n"},
      {"-i", "\xF3\xB0\x9A\xB0 3\n"},
      {"--icon", "\xF3\xB0\x9A\xB0 3\n"},
      {"-l", "H\na\nb\nc\n"},
      {"--long", "H\na\nb\nc\n"},
      {"-L", "3\n"},
      {"--icons", "3\n"},
      {"", "3\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(print_output(report, c.option), c.expected);
  EXPECT_EQ(print_output({"H"}, std::nullopt), "0\n");
  EXPECT_EQ(print_output({"H"}, "-l"), "H\n");
}

TEST(PrintMode, TableForATerminalShowsControlCharactersAsQuestionMarks) {
  const std::vector<std::string> report{"H", "a\x1B[2J\tb\xC2\x9B"};
  EXPECT_EQ(print_output(report, "-l", true), "H\na?[2J\tb?\n");
  EXPECT_EQ(print_output(report, "-l", false), "H\na\x1B[2J\tb\xC2\x9B\n");
  EXPECT_EQ(print_output(report, std::nullopt, true), "1\n");
}

}  // namespace
}  // namespace dovi
