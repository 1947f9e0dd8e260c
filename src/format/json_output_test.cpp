/*
 * Compares the status bar line with its full expected text, so key order, column padding and
 * escaping are all fixed here. Each report goes through the same chain: table layout with control
 * characters replaced, markup escaping, then JSON escaping. The cases cover the three states, the
 * precedence between the two read errors, and text that one of those steps has to change.
 */
#include "format/json_output.h"

#include <gtest/gtest.h>

namespace dovi {
namespace {

TEST(JsonOutput, StateTooltipAndEncoding) {
  struct Case {
    const char* what;
    // Filled in the order rows, installed list error, ports error, missing prtdirs.
    Report report;
    // Without the final line feed, which the loop below adds.
    std::string expected;
  };
  // Columns are padded before markup is escaped: `<&>"\` is five characters, so 16 blanks follow
  // it to reach column 21, although its escaped form is longer. A bad byte also counts as one
  // column. The NUL case passes a length of 5, as the literal would otherwise end at the NUL. The
  // invalid UTF-8 literals are split before "b" because b is a hex digit and would be read as part
  // of the escape. A row with no available version still counts, so its state is "updates".
  const Case cases[] = {
      {"updates",
       {{{"a", "1-1", "2-1"}, {"b", "1-1", std::nullopt}}, std::nullopt, std::nullopt, {}},
       R"({"text":"2","alt":"updates","class":"updates","tooltip":"<tt>)"
       R"(Port                 Version         Available      \n)"
       R"(a                    1-1             2-1            \n)"
       R"(b                    1-1             N/A            </tt>"})"},
      {"none",
       {},
       R"({"text":"0","alt":"none","class":"none","tooltip":"<tt>)"
       R"(Port                 Version         Available      </tt>"})"},
      {"installed list unreadable, its text escaped",
       {{}, "x<y>&z", std::nullopt, {}},
       R"({"text":"0","alt":"error","class":"error","tooltip":"x&lt;y&gt;&amp;z"})"},
      {"installed list unreadable wins over the ports",
       {{}, "IO error: a", "Cannot read b", {}},
       R"({"text":"0","alt":"error","class":"error","tooltip":"IO error: a"})"},
      {"ports unreadable: the count, the reason, then the table",
       {{{"a", "1-1", std::nullopt}}, std::nullopt, "Cannot read /etc/prt-get.conf: <&>", {}},
       R"({"text":"1","alt":"error","class":"error","tooltip":"Cannot read /etc/prt-get.conf: &lt;&amp;&gt;\n<tt>)"
       R"(Port                 Version         Available      \n)"
       R"(a                    1-1             N/A            </tt>"})"},
      {"markup and JSON escapes",
       {{{"<&>\"\\", "1-1", std::nullopt}}, std::nullopt, std::nullopt, {}},
       R"({"text":"1","alt":"updates","class":"updates","tooltip":"<tt>)"
       R"(Port                 Version         Available      \n)"
       R"(&lt;&amp;&gt;\"\\                1-1             N/A            </tt>"})"},
      {"control characters as ?, TAB kept",
       {{{std::string("a\0b\x1B\x7F", 5), "1\t1", "\xC2\x9B"}}, std::nullopt, std::nullopt, {}},
       R"({"text":"1","alt":"updates","class":"updates","tooltip":"<tt>)"
       R"(Port                 Version         Available      \n)"
       R"(a?b??                1\t1             ?              </tt>"})"},
      {"invalid UTF-8",
       {{{"a\xFF"
          "b",
          "1-1", std::nullopt}},
        std::nullopt,
        std::nullopt,
        {}},
       "{\"text\":\"1\",\"alt\":\"updates\",\"class\":\"updates\",\"tooltip\":\"<tt>"
       "Port                 Version         Available      \\n"
       "a\xEF\xBF\xBD"
       "b                  1-1             N/A            </tt>\"}"},
      {"missing prtdirs named after the table, quoted, escaped; the state stays",
       {{{"dwm", "6.4-1", std::nullopt}},
        std::nullopt,
        std::nullopt,
        {"/usr/ports/core   # <core>", "/usr/local/ports/mine:dwm\x1B"}},
       R"({"text":"1","alt":"updates","class":"updates","tooltip":"<tt>)"
       R"(Port                 Version         Available      \n)"
       R"(dwm                  6.4-1           N/A            </tt>\n)"
       R"(prtdir \"/usr/ports/core   # &lt;core&gt;\" is not a directory\n)"
       R"(prtdir \"/usr/local/ports/mine:dwm?\" is not a directory"})"},
      {"missing prtdirs with nothing to update",
       {{}, std::nullopt, std::nullopt, {"/x:y"}},
       R"({"text":"0","alt":"none","class":"none","tooltip":"<tt>)"
       R"(Port                 Version         Available      </tt>\n)"
       R"(prtdir \"/x:y\" is not a directory"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_output(c.report), c.expected + "\n") << c.what;
}

TEST(JsonOutput, StopLineCarriesTheMessageEscaped) {
  // There is no report here, so the tooltip holds the bare message without a <tt> table. The line
  // feed is a separate ordinary literal, since a raw string would keep the backslash and the n as
  // two characters.
  EXPECT_EQ(
      json_stop_output("Failed to create cache file path: <x> & y"),
      R"({"text":"0","alt":"error","class":"error","tooltip":"Failed to create cache file path: &lt;x&gt; &amp; y"})"
      "\n");
}

}  // namespace
}  // namespace dovi
