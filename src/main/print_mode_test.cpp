/*
 * Compares the strings print_output returns for each option value, with the terminal flag left
 * out, true or false. Expected tables are built with report_header and format_report_line, so the
 * column layout itself is not checked here.
 */
#include "main/print_mode.h"

#include <gtest/gtest.h>

#include "main/report_table.h"

namespace dovi {
namespace {

TEST(PrintMode, WritesTheFormTheOptionSelects) {
  // Rows with "N/A" or "unknown" count like the others, so the plain form gives 3.
  const Report report{{{"a", "1-1", "2-1"}, {"b", "1-1", "N/A"}, {"c", "unknown", "1-1"}},
                      std::nullopt};
  const std::string table = report_header() + "\n" + format_report_line("a", "1-1", "2-1") + "\n" +
                            format_report_line("b", "1-1", "N/A") + "\n" +
                            format_report_line("c", "unknown", "1-1") + "\n";
  struct Case {
    std::optional<std::string> option;
    std::string expected;
  };
  // Options match whole and by case: "-L", "--jsons" and the empty string fall back to the bare
  // count.
  const Case cases[] = {
      {std::nullopt, "3\n"},
      {"-i", "\xF3\xB0\x9A\xB0 3\n"},
      {"--icon", "\xF3\xB0\x9A\xB0 3\n"},
      {"-l", table},
      {"--long", table},
      {"-L", "3\n"},
      {"-J", "3\n"},
      {"--jsons", "3\n"},
      {"--icons", "3\n"},
      {"", "3\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(print_output(report, c.option), c.expected);
  EXPECT_EQ(print_output(Report{}, std::nullopt), "0\n");
  EXPECT_EQ(print_output(Report{}, "-l"), report_header() + "\n");
  // The JSON line takes the rows' count and the list's error.
  EXPECT_EQ(print_output(report, "--json"), print_output(report, "-j"));
  // The first 27 characters end right after "updates", which leaves class and tooltip unchecked.
  EXPECT_EQ(print_output(report, "-j").substr(0, 27), R"({"text":"3","alt":"updates")");
  EXPECT_EQ(print_output(Report{{}, "IO error: x"}, "-j"),
            R"({"text":"0","alt":"error","class":"error","tooltip":"IO error: x"})" "\n");
}

TEST(PrintMode, TableForATerminalShowsControlCharactersAsQuestionMarks) {
  // The bytes C2 9B encode one control character, U+009B, so they become a single "?"; the tab
  // stays even for a terminal.
  const Report report{{{"a\x1B[2J", "1\t1", "2\xC2\x9B"}}, std::nullopt};
  const std::string head = report_header() + "\n";
  EXPECT_EQ(print_output(report, "-l", true),
            head + format_report_line("a?[2J", "1\t1", "2?") + "\n");
  EXPECT_EQ(print_output(report, "-l", false),
            head + format_report_line("a\x1B[2J", "1\t1", "2\xC2\x9B") + "\n");
  EXPECT_EQ(print_output(report, std::nullopt, true), "1\n");
}

}  // namespace
}  // namespace dovi
