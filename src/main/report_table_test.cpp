/*
 * Pins the exact spacing of the report's lines with literal strings, then checks that report_lines
 * puts the header before the rows, in order.
 */
#include "main/report_table.h"

#include <gtest/gtest.h>

namespace dovi {
namespace {

// 20 + 15 + 15 for the fields and two joining spaces make 52; the last field is filled too.
TEST(ReportTable, HeaderIsFiftyTwoCharacters) {
  EXPECT_EQ(report_header(),
            "Port                 Version         Available      ");
}

TEST(ReportTable, FillsByCharactersAndNeverCuts) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // A name of 19 gets one fill space and the joining one; from 20 on only the joining space is
  // left. The accented name is five bytes but four characters, so it is filled like "bash".
  const Case cases[] = {
      {"bash", "bash                 5.2-1           5.3-1          "},
      {std::string(19, 'n'), std::string(19, 'n') + "  5.2-1           5.3-1          "},
      {std::string(20, 'n'), std::string(20, 'n') + " 5.2-1           5.3-1          "},
      {std::string(25, 'n'), std::string(25, 'n') + " 5.2-1           5.3-1          "},
      {"caf\xC3\xA9", "caf\xC3\xA9                 5.2-1           5.3-1          "},
  };
  for (const Case& c : cases) EXPECT_EQ(format_report_line(c.name, "5.2-1", "5.3-1"), c.expected);
  EXPECT_EQ(format_report_line("a", "1234567890123456", "x"),
            "a                    1234567890123456 x              ");
}

TEST(ReportTable, HeaderThenOneLinePerRow) {
  const Report report{{{"bash", "5.2-1", "5.3-1"}, {"vim", "unknown", "N/A"}}, std::nullopt};
  const std::vector<std::string> expected{
      report_header(),
      "bash                 5.2-1           5.3-1          ",
      "vim                  unknown         N/A            ",
  };
  EXPECT_EQ(report_lines(report), expected);
  EXPECT_EQ(report_lines(Report{}), std::vector<std::string>{report_header()});
}

}  // namespace
}  // namespace dovi
