/*
 * Pins the table's layout: column widths, values too long for their column, the texts for absent
 * versions, and control characters.
 */
#include "format/report_table.h"

#include <gtest/gtest.h>

namespace dovi {
namespace {

TEST(ReportTable, FillsByCharactersAndNeverCuts) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // Names of 19 and 20 characters stand on both sides of the limit: the first gets one filling
  // space and the separator, the second the separator alone. A longer name pushes the later
  // columns to the right.
  const Case cases[] = {
      {"bash", "bash                 5.2-1           5.3-1          "},
      {"nnnnnnnnnnnnnnnnnnn", "nnnnnnnnnnnnnnnnnnn  5.2-1           5.3-1          "},
      {"nnnnnnnnnnnnnnnnnnnn", "nnnnnnnnnnnnnnnnnnnn 5.2-1           5.3-1          "},
      {"nnnnnnnnnnnnnnnnnnnnnnnnn", "nnnnnnnnnnnnnnnnnnnnnnnnn 5.2-1           5.3-1          "},
      {"caf\xC3\xA9", "caf\xC3\xA9                 5.2-1           5.3-1          "},
  };
  for (const Case& c : cases) EXPECT_EQ(format_report_line(c.name, "5.2-1", "5.3-1"), c.expected);
  // The version has 16 characters, one more than its column, and is still followed by the
  // separator.
  EXPECT_EQ(format_report_line("a", "1234567890123456", "x"),
            "a                    1234567890123456 x              ");
}

TEST(ReportTable, HeaderThenOneLinePerRow) {
  const Report report{{{"bash", "5.2-1", "5.3-1"}, {"vim", std::nullopt, std::nullopt}},
                      std::nullopt,
                      std::nullopt,
                      {}};
  const std::vector<std::string> expected{
      "Port                 Version         Available      ",
      "bash                 5.2-1           5.3-1          ",
      "vim                  unknown         N/A            ",
  };
  EXPECT_EQ(report_lines(report), expected);
  // An empty report still has its header line.
  EXPECT_EQ(report_lines(Report{}),
            std::vector<std::string>{"Port                 Version         Available      "});
}

// Shown lines keep their columns: each control character becomes one "?",
// TAB stays, and a two-byte C1 character becomes one "?" too.
TEST(ReportTable, ShownLinesReplaceControlCharacters) {
  // The length 3 is given because the string would otherwise end at the NUL. The last field has
  // four characters, 2, DEL, a C1 character and TAB, so 11 spaces fill it to 15.
  const Report report{
      {{std::string("a\0b", 3), "1\x1B[2J", "2\x7F\xC2\x85\t"}}, std::nullopt, std::nullopt, {}};
  const std::vector<std::string> expected{
      "Port                 Version         Available      ",
      "a?b                  1?[2J           2??\t           ",
  };
  EXPECT_EQ(report_lines_controls_replaced(report), expected);
}

}  // namespace
}  // namespace dovi
