/*
 * Finds the first line feed whose next byte could open a wanted line, so that callers can skip
 * text in bulk. With SSE2, both scans compare one block loaded at p with another loaded a byte
 * later, and the lowest bit of the resulting mask is the earliest match. A plain loop finishes the
 * tail, or does the whole scan without SSE2. A hit is only a candidate: "\n\rx" matches the
 * empty-line scan although that line is not empty.
 */
#include "util/line_scan.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dovi {

const char* next_empty_line_candidate(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const auto candidates = [&](const char* at) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    return _mm_and_si128(_mm_cmpeq_epi8(here, lf),
                         _mm_or_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(next, cr)));
  };
  // 64 positions need 65 bytes, since the last shifted load reads p[49] to p[64].
  while (end - p >= 65) {
    const __m128i m0 = candidates(p), m1 = candidates(p + 16);
    const __m128i m2 = candidates(p + 32), m3 = candidates(p + 48);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3))) != 0) {
      // Each block fills 16 bits in text order: a match at p + 35 is bit 3 of m2, so bit 35 here,
      // and the count of trailing zeros gives 35 back.
      const std::uint64_t mask =
          static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m0))) |
          static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m1))) << 16 |
          static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m2))) << 32 |
          static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m3))) << 48;
      return p + __builtin_ctzll(mask);
    }
    // No pair is lost between steps, as p[63] was already compared with p[64].
    p += 64;
  }
  while (end - p >= 17) {
    const int mask = _mm_movemask_epi8(candidates(p));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  // A line feed in the last byte is not reported, because the byte that would decide is not there.
  for (; end - p >= 2; ++p) {
    if (p[0] == '\n' && (p[1] == '\n' || p[1] == '\r')) return p;
  }
  return nullptr;
}

const char* next_version_or_release_line_candidate(const char* p, const char* end) {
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
  // Two blocks test 32 positions, and the shifted load of the second one ends at p[32].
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

}  // namespace dovi
