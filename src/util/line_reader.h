// Line-by-line reading of UTF-8 text, from memory or streamed from a file
// descriptor through one large buffer.
//
// A line ends at LF; the LF and one CR right before it are removed. The last
// line counts without a final LF (a CR at its end then stays). A line that is
// not valid UTF-8 is unreadable: it is consumed up to and including its LF
// and reported as such. A read error is unreadable too, and stays so.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace dovi {

class LineReader {
 public:
  enum class Status { kLine, kEnd, kUnreadable };

  /// Reads the lines of `text`, which must outlive the reader.
  explicit LineReader(std::string_view text);
  /// Streams the lines of `fd`, which stays open and owned by the caller.
  explicit LineReader(int fd);

  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// The next line in `line` (valid until the next call) with kLine, or the
  /// end of the input, or an unreadable line.
  Status next(std::string_view& line);

 private:
  /// Reads more input into the buffer; false at end of input or on error.
  bool fill();
  /// Whether the line at [start, start + len) is valid UTF-8. The buffer is
  /// validated ahead in bulk, so each byte is looked at once; only a line
  /// that holds an invalid sequence ends the known-valid stretch.
  bool valid_line(std::size_t start, std::size_t len);

  static constexpr std::size_t kInitialBuffer = 256 * 1024;

  int fd_ = -1;
  std::unique_ptr<char[]> storage_;
  std::size_t capacity_ = 0;
  const char* data_ = nullptr;
  std::size_t begin_ = 0;  // first byte not yet handed out
  std::size_t end_ = 0;    // one past the last byte read
  std::size_t valid_end_ = 0;  // from the current line's start up to here: valid UTF-8
  bool at_eof_ = false;
  bool failed_ = false;
};

}  // namespace dovi
