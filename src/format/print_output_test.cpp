/*
 * Checks the exact text of the count, icon, table and JSON forms, and what the terminal flag
 * changes.
 */
#include "format/print_output.h"

#include <gtest/gtest.h>

namespace dovi {
namespace {

// The last column is filled too, so table lines end in spaces before the line feed.
const std::string kHeader = "Port                 Version         Available      \n";

TEST(PrintOutput, WritesTheFormAsked) {
  const Report report{{{"a", "1-1", "2-1"}, {"b", "1-1", std::nullopt}, {"c", std::nullopt, "1-1"}},
                      std::nullopt,
                      std::nullopt,
                      {}};
  const std::string table = kHeader +
                            "a                    1-1             2-1            \n"
                            "b                    1-1             N/A            \n"
                            "c                    unknown         1-1            \n";
  struct Case {
    // A reference, so the reports must outlive the cases; both are locals of the test.
    const Report& report;
    OutputForm form;
    std::string expected;
  };
  const Report empty;
  // In the raw strings \n is a backslash and an n, as JSON writes a line feed; the last literal
  // holds the real one that ends the output. The tooltip has no line feed after its last row.
  const Case cases[] = {
      {report, OutputForm::kCount, "3\n"},
      {report, OutputForm::kIcon, "\xF3\xB0\x9A\xB0 3\n"},
      {report, OutputForm::kLong, table},
      {report, OutputForm::kJson,
       R"({"text":"3","alt":"updates","class":"updates","tooltip":"<tt>)"
       R"(Port                 Version         Available      \n)"
       R"(a                    1-1             2-1            \n)"
       R"(b                    1-1             N/A            \n)"
       R"(c                    unknown         1-1            </tt>"})"
       "\n"},
      {empty, OutputForm::kCount, "0\n"},
      {empty, OutputForm::kIcon, "\xF3\xB0\x9A\xB0 0\n"},
      {empty, OutputForm::kLong, kHeader},
  };
  for (const Case& c : cases) EXPECT_EQ(print_output(c.report, c.form), c.expected);
}

TEST(PrintOutput, TableForATerminalShowsControlCharactersAsQuestionMarks) {
  const Report report{{{"a\x1B[2J", "1\t1", "2\xC2\x9B"}}, std::nullopt, std::nullopt, {}};
  // "a\x1B[2J" counts as five characters before and after replacement, so 15 spaces fill its
  // column either way. TAB is kept even for a terminal.
  EXPECT_EQ(print_output(report, OutputForm::kLong, true),
            kHeader + "a?[2J                1\t1             2?             \n");
  EXPECT_EQ(print_output(report, OutputForm::kLong, false),
            kHeader + "a\x1B[2J                1\t1             2\xC2\x9B             \n");
  // The flag leaves the count as it is.
  EXPECT_EQ(print_output(report, OutputForm::kCount, true), "1\n");
}

}  // namespace
}  // namespace dovi
