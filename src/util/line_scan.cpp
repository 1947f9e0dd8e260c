#include "util/line_scan.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dovi {
namespace {

inline bool may_begin_blank(unsigned char c) { return c <= ' ' || c >= 0x80; }

}  // namespace

const char* next_blank_candidate(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  // Signed compare: bytes >= 0x80 are negative, so one "less than '!'" test
  // takes both kinds of candidate.
  const __m128i limit = _mm_set1_epi8(' ' + 1);
  const auto candidates = [&](const char* at) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    return _mm_and_si128(_mm_cmpeq_epi8(here, lf), _mm_cmplt_epi8(next, limit));
  };
  while (end - p >= 65) {
    const __m128i m0 = candidates(p), m1 = candidates(p + 16);
    const __m128i m2 = candidates(p + 32), m3 = candidates(p + 48);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3))) != 0) {
      const std::uint64_t mask =
          static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m0))) |
          static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m1))) << 16 |
          static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m2))) << 32 |
          static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m3))) << 48;
      return p + __builtin_ctzll(mask);
    }
    p += 64;
  }
  while (end - p >= 17) {
    const int mask = _mm_movemask_epi8(candidates(p));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; end - p >= 2; ++p) {
    if (p[0] == '\n' && may_begin_blank(static_cast<unsigned char>(p[1]))) return p;
  }
  return nullptr;
}

const char* next_vr_candidate(const char* p, const char* end) {
#if defined(__SSE2__)
  // 'r' | 4 == 'v', and no other byte or'ed with 4 gives 'v'.
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i v = _mm_set1_epi8('v');
  const __m128i four = _mm_set1_epi8(4);
  const auto candidates = [&](const char* at) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    return _mm_and_si128(_mm_cmpeq_epi8(here, lf), _mm_cmpeq_epi8(_mm_or_si128(next, four), v));
  };
  while (end - p >= 33) {
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(candidates(p))) |
                          static_cast<unsigned>(_mm_movemask_epi8(candidates(p + 16))) << 16;
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 32;
  }
#endif
  for (; end - p >= 2; ++p) {
    if (p[0] == '\n' && (p[1] | 4) == 'v') return p;
  }
  return nullptr;
}

int line_space_length(const char* p, const char* end) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const std::ptrdiff_t have = end - p;
  const unsigned c = s[0];
  if (c == ' ' || c == '\t' || (c >= 0x0B && c <= 0x0D)) return 1;
  if (c == 0xC2) {  // U+0085, U+00A0
    if (have < 2) return -1;
    return s[1] == 0x85 || s[1] == 0xA0 ? 2 : 0;
  }
  if (c < 0xE1 || c > 0xE3) return 0;
  // Three-byte forms: E1 9A 80 (U+1680); E2 80 80..8A, A8, A9, AF
  // (U+2000..200A, U+2028, U+2029, U+202F); E2 81 9F (U+205F); E3 80 80
  // (U+3000).
  if (have < 2) return -1;
  const unsigned c1 = s[1];
  bool second_ok;
  if (c == 0xE1) {
    second_ok = c1 == 0x9A;
  } else if (c == 0xE2) {
    second_ok = c1 == 0x80 || c1 == 0x81;
  } else {
    second_ok = c1 == 0x80;
  }
  if (!second_ok) return 0;
  if (have < 3) return -1;
  const unsigned c2 = s[2];
  bool third_ok;
  if (c == 0xE1) {
    third_ok = c2 == 0x80;
  } else if (c == 0xE3) {
    third_ok = c2 == 0x80;
  } else if (c1 == 0x80) {
    third_ok = (c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF;
  } else {
    third_ok = c2 == 0x9F;
  }
  return third_ok ? 3 : 0;
}

}  // namespace dovi
