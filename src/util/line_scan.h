// Byte-level scanning of line-oriented text without decoding it: the next
// place where a line may be blank, and Unicode White_Space matched byte by
// byte, so that text which is not valid UTF-8 can be passed over in bulk.
#pragma once

#include <cstddef>

namespace dovi {

/// The first `q` in [p, end - 1) where q[0] is a line feed and q[1] a byte
/// that may begin a blank line (<= ' ', or >= 0x80 for the multi-byte white
/// space), or nullptr. Lines that start with any other byte cannot be blank
/// and are passed over many bytes a step.
const char* next_blank_candidate(const char* p, const char* end);

/// The first `q` in [p, end - 1) where q[0] is a line feed and q[1] is 'v'
/// or 'r', or nullptr: where a "version=" or "release=" line may begin.
const char* next_vr_candidate(const char* p, const char* end);

/// The length of the Unicode White_Space character that starts at `p`, other
/// than the line feed: 1 to 3; 0 when the bytes at `p` are not one; -1 when
/// [p, end) is a proper prefix of one and the bytes after `end` decide.
/// Requires p < end. Only complete, valid sequences match.
int line_space_length(const char* p, const char* end);

}  // namespace dovi
