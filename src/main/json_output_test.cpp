/*
 * Compares json_output's whole line, byte for byte, for the three states, for both layers of
 * escaping and for a bad byte.
 */
#include "main/json_output.h"

#include <gtest/gtest.h>

namespace dovi {
namespace {

TEST(JsonOutput, StateTooltipAndEncoding) {
  struct Case {
    const char* what;
    std::size_t count;
    std::vector<std::string> lines;
    std::optional<std::string> error;
    std::string expected;
  };
  // In the last row "a\xFF" is split from "b", which the hex escape would otherwise take as a
  // further digit. The bad byte comes back as EF BF BD, which is U+FFFD in UTF-8.
  const Case cases[] = {
      {"updates", 2, {"H ", "a ", "b "}, std::nullopt,
       R"({"text":"2","alt":"updates","class":"updates","tooltip":"<tt>H \na \nb </tt>"})"},
      {"none", 0, {"H"}, std::nullopt,
       R"({"text":"0","alt":"none","class":"none","tooltip":"<tt>H</tt>"})"},
      {"error, its text escaped", 0, {"H"}, "x<y>&z",
       R"({"text":"0","alt":"error","class":"error","tooltip":"x&lt;y&gt;&amp;z"})"},
      {"markup and JSON escapes", 1, {"H", "<&>\"\\\t"}, std::nullopt,
       R"({"text":"1","alt":"updates","class":"updates","tooltip":"<tt>H\n&lt;&amp;&gt;\"\\\t</tt>"})"},
      {"invalid UTF-8", 1, {"H", "a\xFF" "b"}, std::nullopt,
       "{\"text\":\"1\",\"alt\":\"updates\",\"class\":\"updates\",\"tooltip\":\"<tt>H\\na\xEF\xBF\xBD"
       "b</tt>\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_output(c.count, c.lines, c.error), c.expected + "\n") << c.what;
}

}  // namespace
}  // namespace dovi
