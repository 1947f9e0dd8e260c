// Byte-level scanning of line-oriented text without decoding it: where a
// line may be empty, and where a "version=" or "release=" line may begin, so
// that text which is not valid UTF-8 can be passed over in bulk.
//
// System calls: none; it scans text already in memory.
#pragma once

#include <cstddef>

namespace dovi {

/// Whether the complete line [p, lf), its LF excluded, is empty: nothing,
/// or the lone CR of a CR LF line end.
inline bool is_empty_line(const char* p, const char* lf) {
  return lf == p || (lf == p + 1 && *p == '\r');
}

/// The first `q` in [p, end - 1) where q[0] is a line feed and q[1] a line
/// feed or a CR: where an empty line may begin. Other lines are passed over
/// many bytes a step.
const char* next_empty_line_candidate(const char* p, const char* end);

/// The first `q` in [p, end - 1) where q[0] is a line feed and q[1] is 'v'
/// or 'r', or nullptr: where a "version=" or "release=" line may begin.
const char* next_version_or_release_line_candidate(const char* p, const char* end);

}  // namespace dovi
