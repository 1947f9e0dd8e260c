/*
 * These tests pin the JSON form of a cache record from both sides. The write tests compare the
 * encoder's output byte for byte, so a change in key order, spacing or escaping fails them. The
 * read tests are tables: texts that must decode to a given record, and texts that must give an
 * error. The last test joins the two through the helpers `encode` and `decoded`, and takes lists
 * through sizes on both sides of the decoder's reservation.
 */
#include "cache/cache_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dovi {
namespace {

// For records that must encode. EXPECT_TRUE records a failure without ending the test, so an
// encoding error has its own check and callers can compare plain strings.
std::string encode(const CacheData& record) {
  auto result = encode_cache_data(record);
  EXPECT_TRUE(result.ok());
  return result.value();
}

// The record decoded from `text`, nothing when it is not one.
std::optional<CacheData> decoded(std::string_view text) {
  auto result = decode_cache_data(text);
  if (!result) return std::nullopt;
  return std::move(result).value();
}

TEST(CacheJsonWrite, IsCompactInKeyOrderWithNulls) {
  const CacheData record{{{"bash", "5.2-1"}, {"odd", std::nullopt}}, 1700000005, 1700000000};
  EXPECT_EQ(
      encode(record),
      R"({"data":[["bash","5.2-1"],["odd",null]],"timestamp":1700000005,"db_mod_time":1700000000})");
  EXPECT_EQ(encode({{}, std::nullopt, 0}), R"({"data":[],"timestamp":null,"db_mod_time":0})");
  // 2^64 - 1, the largest time the field holds, must come out in full and not as a negative or
  // rounded number.
  EXPECT_EQ(encode({{}, 18446744073709551615ull, 0}),
            R"({"data":[],"timestamp":18446744073709551615,"db_mod_time":0})");
}

TEST(CacheJsonWrite, EscapesOnlyWhatJsonRequires) {
  // The NUL is added as a char, since a literal passed as a C string would end at it. The slash,
  // DEL (0x7F) and the two bytes of U+00E9 need no escape and must pass through unchanged.
  const std::string name = std::string("q\"b\\t\tn\nr\rf\fb\bnul") + '\0' + "\x01\x1F/\x7F\xC3\xA9";
  const CacheData record{{{name, "1"}}, 1, 0};
  EXPECT_EQ(encode(record),
            "{\"data\":[[\"q\\\"b\\\\t\\tn\\nr\\rf\\fb\\bnul\\u0000\\u0001\\u001f/\x7F\xC3\xA9\","
            "\"1\"]],\"timestamp\":1,\"db_mod_time\":0}");
}

TEST(CacheJsonWrite, InvalidUtf8IsASerializationError) {
  for (const InstalledPackage& bad :
       {InstalledPackage{"bad\xFF", "1"}, InstalledPackage{"bad", "1\xC3"}}) {
    // The bad entry stands second, at index 1, to show that the message counts entries from 1. One
    // case has a byte that never occurs in UTF-8, the other a lead byte with nothing after it.
    const auto result = encode_cache_data({{{"good", "1"}, bad}, 1, 0});
    ASSERT_FALSE(result.ok()) << bad.name;
    EXPECT_EQ(result.error().kind, CacheError::Kind::Serialization);
    EXPECT_EQ(result.error().display_text(),
              "Serialization error: the name or version of entry 2 is not valid UTF-8");
  }
}

TEST(CacheJsonRead, AcceptsTheRecordInItsForms) {
  struct Case {
    const char* what;
    std::string text;
    CacheData expected;
  };
  // In the pretty case the inner "data" lies inside an unknown value, so it must not count as the
  // record's own key, and "more" may repeat because only known keys are tracked. An absent time
  // and a null one both decode to nullopt.
  const Case cases[] = {
      {"compact", R"({"data":[["a","1"]],"timestamp":5,"db_mod_time":4})", {{{"a", "1"}}, 5, 4}},
      {"pretty, extra keys, final newline",
       "{\n  \"extra\": {\"data\": [1, {\"x\": null}]},\n  \"data\": [ [ \"a\" , null ] ],\n"
       "  \"more\": [[[]]], \"more\": true, \"db_mod_time\": 4\n}\n",
       {{{"a", std::nullopt}}, std::nullopt, 4}},
      {"nulls and absent times",
       R"({"data":[],"timestamp":null})",
       {{}, std::nullopt, std::nullopt}},
      {"array form", R"([[["a","1"]],null,7])", {{{"a", "1"}}, std::nullopt, 7}},
      {"escaped key and strings",
       R"({"d\u0061ta":[["\u00e9\t","\ud83d\ude00"]],"db_mod_time":1})",
       {{{"\xC3\xA9\t", "\xF0\x9F\x98\x80"}}, std::nullopt, 1}},
      {"largest value",
       R"({"data":[],"db_mod_time":18446744073709551615})",
       {{}, std::nullopt, 18446744073709551615ull}},
      {"minus zero is zero", R"({"data":[],"db_mod_time":-0})", {{}, std::nullopt, 0}},
  };
  for (const Case& c : cases) {
    // This local hides the helper `decoded` inside the loop; it holds the whole result, not an
    // optional.
    const auto decoded = decode_cache_data(c.text);
    ASSERT_TRUE(decoded.ok()) << c.what;
    EXPECT_EQ(decoded.value(), c.expected) << c.what;
  }
}

TEST(CacheJsonRead, RejectsEverythingElse) {
  // Apart from broken JSON, each text sends the decoder an event its state does not accept. For
  // example, 18446744073709551616 is one past the 64-bit range, so the parser reports it as a
  // float, which is refused just as 1.0 is. In `[[],null]` the array ends while the third value is
  // still awaited.
  const char* const cases[] = {
      "",
      "null",
      "\"data\"",
      "42",
      "true",
      R"({"timestamp":1,"db_mod_time":1})",  // no data
      R"({"data":null,"db_mod_time":1})",
      R"({"data":{},"db_mod_time":1})",
      R"({"data":[["a"]],"db_mod_time":1})",          // one element
      R"({"data":[["a","1","x"]],"db_mod_time":1})",  // three elements
      R"({"data":[[1,"1"]],"db_mod_time":1})",
      R"({"data":[[null,"1"]],"db_mod_time":1})",
      R"({"data":[["a",1]],"db_mod_time":1})",
      R"({"data":[["a",["1"]]],"db_mod_time":1})",
      R"({"data":["a"],"db_mod_time":1})",
      R"({"data":[],"data":[],"db_mod_time":1})",  // a known key twice
      R"({"data":[],"db_mod_time":1,"db_mod_time":1})",
      R"({"data":[],"timestamp":1,"timestamp":null})",
      R"({"data":[],"db_mod_time":1.0})",
      R"({"data":[],"db_mod_time":1e3})",
      R"({"data":[],"db_mod_time":-1})",
      R"({"data":[],"db_mod_time":18446744073709551616})",  // beyond 64 bits
      R"({"data":[],"db_mod_time":"1"})",
      R"({"data":[],"timestamp":true})",
      R"({"data":[],"db_mod_time":1} x)",  // garbage after the record
      R"({"data":[],"db_mod_time":1}{})",
      R"({"data":[],"db_mod_time":1)",   // truncated
      R"([[],null])",                    // array form, two elements
      R"([[],null,1,2])",                // and four
      R"({"data":[["a\ud800","1"]]})",   // lone surrogate
      "{\"data\":[[\"a\xFF\",\"1\"]]}",  // invalid UTF-8
      R"({"data":[],/*c*/"db_mod_time":1})",
  };
  for (const char* text : cases) EXPECT_FALSE(decode_cache_data(text).ok()) << text;
  // The parser alone would stop at a NUL as at the end of its input.
  const std::string record = R"({"data":[],"db_mod_time":1})";
  const std::string nul(1, '\0');
  // These texts need std::string, because the table's C strings would be cut at the NUL. It is
  // tried at the end, before junk and between blanks.
  for (const std::string& text : {record + nul, record + nul + "junk", record + " " + nul + " "}) {
    EXPECT_FALSE(decode_cache_data(text).ok()) << text.size();
  }
  // The counterpart: JSON whitespace after the record is no garbage.
  EXPECT_TRUE(decode_cache_data(record + " \r\n\t").ok());
}

TEST(CacheJson, WrittenRecordsReadBackTheSame) {
  // A backslash followed by the letter t must stay distinct from a real tab, and an empty version
  // from a missing one.
  const CacheData record{
      {{"q\"b\\t\tn\xC3\xA9", "1.0-1"}, {"", ""}, {"x", std::nullopt}}, std::nullopt, 12};
  EXPECT_EQ(decoded(encode(record)), record);

  // Lists of entries shorter and longer than the decoder's size estimate.
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{40}}) {
    // With length 0 an entry takes 11 or 12 bytes, so text size / 24 reserves about 2400 places
    // and the list must grow to 5000. With length 40 an entry takes over 50 bytes and more than
    // 5000 places are reserved.
    CacheData many{{}, 1, 2};
    for (int i = 0; i < 5000; ++i) {
      many.data.push_back({std::string(length, 'n') + std::to_string(i % 7),
                           i % 3 == 0 ? std::nullopt : std::optional<std::string>("1-1")});
    }
    EXPECT_EQ(decoded(encode(many)), many) << length;
  }
}

}  // namespace
}  // namespace dovi
