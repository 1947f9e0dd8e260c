// Line-by-line reading of UTF-8 text held in memory.
//
// A line ends at LF; the LF and one CR right before it are removed. The last
// line counts without a final LF (a CR at its end then stays). A line that is
// not valid UTF-8, or longer than the reader's line limit, is unreadable: it
// is handed out as such, and reading goes on with the next line.
//
// System calls: none; it reads text already in memory.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>

namespace dovi {

class LineReader {
 public:
  struct Line {
    std::string_view text;  ///< without its LF (and CR); its bytes as they are
    bool readable = true;   ///< valid UTF-8 and within the limit
  };

  static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

  /// Reads the lines of `text`, which must outlive the reader. Lines of more
  /// than `max_line` bytes (before the LF) are unreadable.
  explicit LineReader(std::string_view text, std::size_t max_line = kNoLimit);

  /// The next line; nothing at the end of the text.
  std::optional<Line> next();

 private:
  /// Whether the line at [start, start + len) is valid UTF-8. The text is
  /// validated ahead in bulk, so each byte is looked at once; only a line
  /// that holds an invalid sequence ends the known-valid stretch.
  bool valid_line(std::size_t start, std::size_t len);

  std::string_view text_;
  std::size_t max_line_;
  std::size_t begin_ = 0;      // first byte not yet handed out
  std::size_t valid_end_ = 0;  // from the current line's start up to here: valid UTF-8
};

}  // namespace dovi
