/*
 * Works on UTF-8 text directly in its bytes, without locale or allocation except for returned
 * strings. One scanner finds where valid text ends, and both the validity test and the prefix
 * function rest on it. Trimming decodes characters from the front and then from the back, and
 * needs text that would pass that scanner. Counting and the replacement of control characters look
 * at byte patterns and decode nothing.
 */
#include "util/text.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace dovi {
namespace {

// Length of the valid UTF-8 prefix. ASCII runs, the common case, are
// skipped 32 bytes at a time and then 8 at a time; a word with a high bit set
// hands over to the byte-wise decoder at its first non-ASCII byte.
std::size_t valid_prefix_length(std::string_view text) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    while (n - i >= 32) {
      std::uint64_t w[4];
      std::memcpy(w, s + i, 32);
      // One test of the four words ORed together covers 32 bytes; on a hit the 8-byte loop below
      // finds the word.
      if (((w[0] | w[1] | w[2] | w[3]) & kHigh) != 0) break;
      i += 32;
    }
    std::uint64_t word = 0;
    while (n - i >= 8) {
      std::memcpy(&word, s + i, 8);
      word &= kHigh;
      if (word != 0) break;
      i += 8;
    }
    if (word != 0) {
      // The first byte in memory order with its high bit set.
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(word)
                                                                 : std::countl_zero(word);
      // Turns the bit's position into a count of ASCII bytes to skip: on little-endian, a first
      // high bit at bit 23 gives 23 / 8 = 2, so the decoder starts at the third byte.
      i += static_cast<std::size_t>(bit) / 8;
    } else {
      while (i < n && s[i] < 0x80) ++i;
      if (i == n) break;
    }
    const unsigned char c = s[i];
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    // C0 and C1 could only begin overlong forms, so two-byte leads start at C2.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // After E0, a second byte below A0 would encode a value under U+0800, which fits in two
      // bytes; after ED, one above 9F would make a surrogate.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    // Tested before any later byte is read: a character cut off by the end of the text is invalid
    // from its lead byte on.
    if (n - i < len) return i;
    if (s[i + 1] < lo || s[i + 1] > hi) return i;
    for (std::size_t k = 2; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return i;
    }
    i += len;
  }
  return n;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the character that starts at `pos` of valid UTF-8 text.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& len) {
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  char32_t value;
  if (c < 0xE0) {
    len = 2;
    value = c & 0x1F;
  } else if (c < 0xF0) {
    len = 3;
    value = c & 0x0F;
  } else {
    len = 4;
    value = c & 0x07;
  }
  for (std::size_t k = 1; k < len; ++k) {
    // Each continuation byte adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    value = (value << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  }
  return value;
}

// Start of the character that ends just before `end`.
std::size_t previous_char_start(std::string_view text, std::size_t end) {
  // `end` must be above 0, or this wraps; the trimming loop calls it only while `end` is past
  // `begin`.
  std::size_t pos = end - 1;
  while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

}  // namespace

bool is_valid_utf8(std::string_view text) { return valid_prefix_length(text) == text.size(); }

std::string_view valid_utf8_prefix(std::string_view text) {
  return text.substr(0, valid_prefix_length(text));
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len;
    if (!is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  // Stops at `begin`, so text of white space alone ends as an empty view.
  while (end > begin) {
    const std::size_t start = previous_char_start(text, end);
    std::size_t len;
    if (!is_white_space(decode_at(text, start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string replace_control_chars(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      shown.push_back('?');
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      shown.push_back('?');
      // Skips the second byte, so that the pair gives a single "?".
      ++i;
    } else {
      shown.push_back(static_cast<char>(c));
    }
  }
  return shown;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

}  // namespace dovi
