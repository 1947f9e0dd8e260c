// Helpers shared by the fuzz targets: a failing check that names itself, a
// second, deliberately plain implementation of the text rules the readers
// follow (line splitting, UTF-8 validity, White_Space trimming) to compare
// their results against, and a way to feed an input through a file
// descriptor the way the tool reads its files.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant violated: %s\n", file, line, what);
  std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzz::fail(#condition, __FILE__, __LINE__))

namespace fuzz {

// Decodes one scalar value at `pos`; false for any ill-formed sequence
// (bad lead byte, bad or missing continuation, overlong form, surrogate,
// value above U+10FFFF).
inline bool decode_utf8(std::string_view s, std::size_t pos, char32_t& value, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    value = b0;
    len = 1;
    return true;
  }
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, value = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, value = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (s.size() - pos < len) return false;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[pos + k]);
    if ((b & 0xC0) != 0x80) return false;
    value = (value << 6) | (b & 0x3F);
  }
  return value >= min && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
}

inline bool valid_utf8(std::string_view s) {
  for (std::size_t pos = 0, len = 0; pos < s.size(); pos += len) {
    char32_t c;
    if (!decode_utf8(s, pos, c, len)) return false;
  }
  return true;
}

// Decodes valid UTF-8 into scalar values.
inline std::u32string to_utf32(std::string_view s) {
  std::u32string out;
  for (std::size_t pos = 0, len = 0; pos < s.size(); pos += len) {
    char32_t c;
    if (!decode_utf8(s, pos, c, len)) std::abort();
    out.push_back(c);
  }
  return out;
}

// The characters with Unicode's White_Space property.
inline bool white_space(char32_t c) {
  static constexpr char32_t kWhiteSpace[] = {0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085,
                                             0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                             0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                             0x2029, 0x202F, 0x205F, 0x3000};
  for (const char32_t w : kWhiteSpace) {
    if (c == w) return true;
  }
  return false;
}

// Valid UTF-8 `s` without White_Space at either end, found by decoding the
// whole text.
inline std::string trim(std::string_view s) {
  std::size_t first = s.size(), last = 0;  // byte range of the kept characters
  for (std::size_t pos = 0, len = 0; pos < s.size(); pos += len) {
    char32_t c;
    if (!decode_utf8(s, pos, c, len)) std::abort();
    if (white_space(c)) continue;
    if (first == s.size()) first = pos;
    last = pos + len;
  }
  return first == s.size() ? std::string() : std::string(s.substr(first, last - first));
}

inline bool blank(std::string_view s) { return trim(s).empty(); }

// True when valid UTF-8 `s` neither starts nor ends with White_Space.
inline bool trimmed(std::string_view s) {
  const std::u32string chars = to_utf32(s);
  return chars.empty() || (!white_space(chars.front()) && !white_space(chars.back()));
}

struct Line {
  std::string text;
  bool readable;  // valid UTF-8
};

// The lines of `input`: each ends at LF, which is dropped with one CR right
// before it; a last line without LF keeps its CR; no line after a final LF.
inline std::vector<Line> split_lines(std::string_view input) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < input.size()) {
    const std::size_t lf = input.find('\n', start);
    std::string text;
    if (lf == std::string_view::npos) {
      text = std::string(input.substr(start));
      start = input.size();
    } else {
      text = std::string(input.substr(start, lf - start));
      if (!text.empty() && text.back() == '\r') text.pop_back();
      start = lf + 1;
    }
    const bool readable = valid_utf8(text);
    lines.push_back({std::move(text), readable});
  }
  return lines;
}

inline std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return h;
}

// Runs `read(fd)` on a descriptor that delivers `input` in pieces, the way a
// slow pipe would: a packet socket returns at most one packet per read, so
// the reader sees the same short reads on every run. The piece sizes follow
// from a hash of the input. All pieces are queued before reading starts (a
// socket pair takes them without waiting for the reader, as long as its send
// buffer holds them); inputs too large for that come through a temporary
// file instead, in full reads.
template <typename Read>
auto read_through_fd(std::string_view input, Read read) {
  constexpr std::size_t kMaxPacketInput = 32 * 1024;
  int fds[2] = {-1, -1};
  bool queued = input.size() <= kMaxPacketInput &&
                ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0;
  if (queued) {
    const int send_buffer = 1 << 20;  // the kernel may grant less; see below
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    std::uint64_t state = fnv1a(input) | 1;
    // At most about 64 pieces, so that a large input does not become
    // thousands of one-byte packets.
    const std::size_t min_piece = input.size() / 64 + 1;
    for (std::size_t pos = 0; pos < input.size();) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const std::size_t piece = min_piece + (state >> 33) % (2 * min_piece + 16);
      const std::size_t n = std::min(piece, input.size() - pos);
      if (::send(fds[1], input.data() + pos, n, MSG_DONTWAIT | MSG_NOSIGNAL) !=
          static_cast<ssize_t>(n)) {
        queued = false;
        break;
      }
      pos += n;
    }
    ::close(fds[1]);
    if (!queued) ::close(fds[0]);
  }
  if (queued) {
    auto result = read(fds[0]);
    ::close(fds[0]);
    return result;
  }
  std::FILE* file = std::tmpfile();
  if (file == nullptr) std::abort();
  if (std::fwrite(input.data(), 1, input.size(), file) != input.size()) std::abort();
  std::fflush(file);
  std::rewind(file);
  auto result = read(fileno(file));
  std::fclose(file);
  return result;
}

}  // namespace fuzz
