/*
 * Checks the text rules on literal bytes, with non-ASCII characters written as hex escapes so that
 * the expected bytes stand in plain sight. The tables pair each input with its result, and a
 * failing row prints its text. The cases favour boundaries: the highest code point and the first
 * value above it, sequences cut short, and white space of several bytes.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <string>

namespace dovi {
namespace {

TEST(Utf8, AcceptsWellFormedAndRejectsMalformed) {
  struct Case {
    std::string text;
    bool valid;
  };
  // In the row "abcdefgh\xE2\x82" the eight ASCII bytes fill one word, so decoding starts at index
  // 8, where a three-byte lead has only two bytes left.
  const Case cases[] = {
      {"", true},
      {"plain ascii, long enough for the word-at-a-time path", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},       // U+20AC
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"abc\x80", false},           // lone continuation byte
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},  // invalid lead byte
      {"\xC3", false},              // truncated at the end
      {"abcdefgh\xE2\x82", false},  // truncated after a fast-path word
      {"\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8, PrefixStopsBeforeTheFirstInvalidSequence) {
  EXPECT_EQ(valid_utf8_prefix("Could not \xC3\xA9\xFFrest"), "Could not \xC3\xA9");
  EXPECT_EQ(valid_utf8_prefix("\x80"), "");
  EXPECT_EQ(valid_utf8_prefix("all good"), "all good");
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_white_space(" \t\v\f\r\n x y \n"), "x y");
  EXPECT_EQ(trim_white_space("\xC2\x85\xC2\xA0value\xE3\x80\x80"),
            "value");  // U+0085, U+00A0, U+3000
  // The literal is split because a hex escape takes every hex digit after it, and "a" is one.
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B"
                             "a"),
            "\xE2\x80\x8B"
            "a");  // U+200B is not White_Space
  EXPECT_EQ(trim_white_space("a\xC3\xA9"), "a\xC3\xA9");
}

TEST(CountChars, CountsScalarValuesNotBytes) {
  EXPECT_EQ(count_chars(""), 0u);
  EXPECT_EQ(count_chars("abc"), 3u);
  EXPECT_EQ(count_chars("\xC3\xA9t\xC3\xA9"), 3u);
  EXPECT_EQ(count_chars("\xF0\x9F\x98\x80"), 1u);
}

TEST(ControlChars, AreShownAsQuestionMarks) {
  // The row with a NUL gives its length, 14, since a string built from the literal alone would end
  // at the NUL.
  const struct {
    std::string text, shown;
  } cases[] = {
      {"1.3.1\x1B]0;title\x07\x1B[2J", "1.3.1?]0;title??[2J"},
      {"tab\tstays", "tab\tstays"},
      {std::string("nul\0lf\ncr\rdel\x7F", 14), "nul?lf?cr?del?"},
      {"c1 \xC2\x80 \xC2\x9B \xC2\x9F", "c1 ? ? ?"},
      {"kept \xC2\xA0 \xC3\xA9 \xE2\x82\xAC ~", "kept \xC2\xA0 \xC3\xA9 \xE2\x82\xAC ~"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_control_chars(c.text), c.shown) << c.shown;
    // Bytes may shrink while characters do not: the C1 row goes from 11 bytes to 8, with 8
    // characters in both.
    EXPECT_EQ(count_chars(replace_control_chars(c.text)), count_chars(c.text)) << c.shown;
  }
}

}  // namespace
}  // namespace dovi
