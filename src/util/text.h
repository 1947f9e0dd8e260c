// UTF-8 validation, Unicode White_Space trimming, character counting,
// control characters and joining lines: the text rules shared by the
// readers and the report's forms.
//
// System calls: none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dovi {

/// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or
/// values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

/// The longest prefix of `text` that is valid UTF-8: everything before the
/// first invalid byte sequence.
std::string_view valid_utf8_prefix(std::string_view text);

/// `text` without the characters of Unicode's White_Space property at either
/// end. `text` must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

/// Number of Unicode scalar values in valid UTF-8 `text`.
std::size_t count_chars(std::string_view text);

/// `text` with each control character shown as "?", as a terminal must be
/// given untrusted text: C0 controls but TAB, DEL, and C1 controls
/// (U+0080 to U+009F, encoded in two bytes). The number of characters stays
/// the same, so a column padded before stays aligned.
std::string replace_control_chars(std::string_view text);

/// `lines` joined by line feeds, with none after the last.
std::string join_lines(const std::vector<std::string>& lines);

}  // namespace dovi
