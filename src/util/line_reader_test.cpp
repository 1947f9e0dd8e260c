#include "util/line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace dovi {
namespace {

// Each line as text, or "<unreadable>", until the end (or 100 results).
std::vector<std::string> all_lines(LineReader& reader) {
  std::vector<std::string> out;
  for (int i = 0; i < 100; ++i) {
    const auto line = reader.next();
    if (!line) break;
    out.push_back(line->readable ? std::string(line->text) : "<unreadable>");
  }
  return out;
}

struct LineCase {
  std::string text;
  std::vector<std::string> lines;
};

const LineCase kLineCases[] = {
    {"", {}},
    {"\n", {""}},
    {"a\nb\n", {"a", "b"}},
    {"a\nb", {"a", "b"}},
    {"a\n\nb\n", {"a", "", "b"}},
    {"a\r\nb\r\n", {"a", "b"}},
    {"a\r\r\n", {"a\r"}},    // only one CR goes
    {"a\rb\n", {"a\rb"}},    // a CR inside stays
    {"last\r", {"last\r"}},  // no LF: the CR stays
    {"ok\nbad\xFF\nnext\n", {"ok", "<unreadable>", "next"}},
    {"bad\xC3", {"<unreadable>"}},
};

TEST(LineReader, SplitsTextInMemory) {
  for (const LineCase& c : kLineCases) {
    LineReader reader(c.text);
    EXPECT_EQ(all_lines(reader), c.lines) << c.text;
  }
}

// Lines over the limit are unreadable and reading goes on after them.
TEST(LineReader, LinesOverTheLimitAreSkipped) {
  const std::string huge(3 << 20, 'x');
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"12345678\n123456789\nok\n", {"12345678", "<unreadable>", "ok"}},
      {"ok\n123456789", {"ok", "<unreadable>"}},
      {huge + "\nafter\n" + huge, {"<unreadable>", "after", "<unreadable>"}},
      {"a\n" + huge + "\r\n\nb", {"a", "<unreadable>", "", "b"}},
  };
  for (const Case& c : cases) {
    LineReader reader(c.text, 8);
    EXPECT_EQ(all_lines(reader), c.lines) << c.text.substr(0, 20);
  }
}

}  // namespace
}  // namespace dovi
