/*
 * Checks the line layout first, then which packages append_package_lines reports. The selection
 * test builds its expected lines with format_report_line, so it covers choice and order and leaves
 * the padding to the layout tests.
 */
#include "main/report.h"

#include <gtest/gtest.h>

#include <map>

namespace dovi {
namespace {

TEST(ReportLine, HeaderIsFiftyTwoCharacters) {
  EXPECT_EQ(report_header(),
            "Port                 Version         Available      ");
}

TEST(ReportLine, FillsByCharactersAndNeverCuts) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"bash", "bash                 5.2-1           5.3-1          "},
      {std::string(19, 'n'), std::string(19, 'n') + "  5.2-1           5.3-1          "},
      {std::string(20, 'n'), std::string(20, 'n') + " 5.2-1           5.3-1          "},
      {std::string(25, 'n'), std::string(25, 'n') + " 5.2-1           5.3-1          "},
      {"caf\xC3\xA9", "caf\xC3\xA9                 5.2-1           5.3-1          "},
  };
  for (const Case& c : cases) EXPECT_EQ(format_report_line(c.name, "5.2-1", "5.3-1"), c.expected);
  // A version of 16 characters overruns its 15-wide column, so only the separator follows it.
  EXPECT_EQ(format_report_line("a", "1234567890123456", "x"),
            "a                    1234567890123456 x              ");
}

TEST(Report, ListsEachDifferingPackageInListOrder) {
  // std::less<> lets find take the string_view itself, without building a std::string for each
  // lookup.
  const std::map<std::string, std::string, std::less<>> ports{
      {"same", "1.0-1"}, {"newer", "2.0-1"}, {"older", "0.9-1"}, {"unversioned", "1.0-1"},
      {"literal", "unknown"}};
  const AvailableVersionLookup lookup = [&](std::string_view name) -> std::optional<std::string> {
    const auto it = ports.find(name);
    if (it == ports.end()) return std::nullopt;
    return it->second;
  };
  // Four of the six packages give a line. "same" matches its port, and "literal" has no version,
  // so it is shown as "unknown", which equals its port's text. "older" is listed although the
  // port's version is lower, because the texts are only tested for difference.
  const InstalledPackageList packages{{"same", "1.0-1"},       {"newer", "1.0-1"},
                                      {"noport", "1.0-1"},     {"older", "1.0-1"},
                                      {"unversioned", std::nullopt}, {"literal", std::nullopt}};
  // Starting with the header shows that lines already present are kept.
  std::vector<std::string> lines{report_header()};
  append_package_lines(packages, lookup, lines);
  const std::vector<std::string> expected{
      report_header(),
      format_report_line("newer", "1.0-1", "2.0-1"),
      format_report_line("noport", "1.0-1", "N/A"),
      format_report_line("older", "1.0-1", "0.9-1"),
      format_report_line("unversioned", "unknown", "1.0-1"),
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace dovi
