// The line reader validates UTF-8 ahead in bulk; each line must still be
// judged exactly as if it were checked on its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "util/line_reader.h"
#include "util/text.h"

namespace dovi {
namespace {

// Each line as text or "<unreadable>", split and checked one by one.
std::vector<std::string> reference_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    std::string line = text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
    if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(is_valid_utf8(line) ? line : "<unreadable>");
    pos = lf == std::string::npos ? text.size() : lf + 1;
  }
  return out;
}

std::vector<std::string> reader_lines(LineReader& reader) {
  std::vector<std::string> out;
  while (const auto line = reader.next()) {
    out.push_back(line->readable ? std::string(line->text) : "<unreadable>");
  }
  return out;
}

// About 1.5 MB of lines holding multi-byte characters at every offset, and
// here and there
// a malformed sequence: cut by a line feed or the end, overlong, a
// surrogate, a stray byte.
std::string mixed_text(unsigned seed) {
  static const char* const kPieces[] = {
      "a", "usr/share/", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", " ", "\r", "\t"};
  static const char* const kFaults[] = {"\xC3",     "\xE2\x82",        "\xF0\x9F\x98",
                                        "\xC0\xAF", "\xED\xA0\x80",    "\xFF",
                                        "\x80",     "\xF4\x90\x80\x80"};
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < 1'500'000) {
    const int pieces = static_cast<int>(rng() % 40);
    for (int i = 0; i < pieces; ++i) text += kPieces[rng() % std::size(kPieces)];
    if (rng() % 50 == 0) text += kFaults[rng() % std::size(kFaults)];
    text += rng() % 10 == 0 ? "\r\n" : "\n";
  }
  text += "\xE2\x82";  // the last line, without LF, is cut short
  return text;
}

TEST(LineReaderBulk, JudgesEachLineAsOnItsOwn) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const std::string text = mixed_text(seed);
    const std::vector<std::string> expected = reference_lines(text);

    LineReader reader(text);
    EXPECT_EQ(reader_lines(reader), expected) << "seed " << seed;
  }
}

}  // namespace
}  // namespace dovi
