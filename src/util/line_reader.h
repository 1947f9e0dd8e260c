// Line-by-line reading of UTF-8 text, from memory or streamed from a file
// descriptor through one large buffer.
//
// A line ends at LF; the LF and one CR right before it are removed. The last
// line counts without a final LF (a CR at its end then stays). A line that is
// not valid UTF-8, or longer than the reader's line limit, is unreadable: it
// is consumed up to and including its LF and reported as such, and reading
// goes on with the next line. A read error is unreadable too, and stays so:
// failed() tells it apart. A line over the limit is skipped without being
// kept, so memory stays bounded whatever the input holds.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <string_view>

namespace dovi {

class LineReader {
 public:
  enum class Status { kLine, kEnd, kUnreadable };

  static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

  /// Reads the lines of `text`, which must outlive the reader. Lines of more
  /// than `max_line` bytes (before the LF) are unreadable.
  explicit LineReader(std::string_view text, std::size_t max_line = kNoLimit);
  /// Streams the lines of `fd`, which stays open and owned by the caller.
  explicit LineReader(int fd, std::size_t max_line = kNoLimit);

  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// The next line in `line` (valid until the next call) with kLine, or the
  /// end of the input, or an unreadable line.
  Status next(std::string_view& line);

  /// True once reading the input failed with an I/O error; error_code()
  /// then gives its errno value.
  bool failed() const { return failed_; }
  int error_code() const { return error_code_; }

 private:
  /// Reads more input into the buffer; false at end of input or on error.
  bool fill();
  /// Whether the line at [start, start + len) is valid UTF-8. The buffer is
  /// validated ahead in bulk, so each byte is looked at once; only a line
  /// that holds an invalid sequence ends the known-valid stretch.
  bool valid_line(std::size_t start, std::size_t len);
  /// Drops the buffered start of an overlong line and reads past its LF.
  void skip_long_line();

  static constexpr std::size_t kInitialBuffer = 256 * 1024;

  int fd_ = -1;
  std::size_t max_line_ = kNoLimit;
  std::unique_ptr<char[]> storage_;
  std::size_t capacity_ = 0;
  const char* data_ = nullptr;
  std::size_t begin_ = 0;  // first byte not yet handed out
  std::size_t end_ = 0;    // one past the last byte read
  std::size_t valid_end_ = 0;  // from the current line's start up to here: valid UTF-8
  bool at_eof_ = false;
  bool failed_ = false;
  int error_code_ = 0;
};

}  // namespace dovi
