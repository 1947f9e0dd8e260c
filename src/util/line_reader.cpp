#include "util/line_reader.h"

#include <cstring>

#include "util/text.h"

namespace dovi {

LineReader::LineReader(std::string_view text, std::size_t max_line)
    : text_(text), max_line_(max_line) {}

bool LineReader::valid_line(std::size_t start, std::size_t len) {
  // A stretch of valid UTF-8 stays valid when cut at its line feeds, and it
  // ends on a character boundary, so checking can go on from its end.
  if (valid_end_ < start) valid_end_ = start;
  if (start + len <= valid_end_) return true;
  valid_end_ += valid_utf8_prefix(text_.substr(valid_end_)).size();
  return start + len <= valid_end_;
}

std::optional<LineReader::Line> LineReader::next() {
  if (begin_ == text_.size()) return std::nullopt;
  const std::size_t start = begin_;
  const void* lf = std::memchr(text_.data() + start, '\n', text_.size() - start);
  const std::size_t end =
      lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - text_.data())
                    : text_.size();
  std::size_t len = end - start;
  if (lf != nullptr && len > 0 && text_[end - 1] == '\r') --len;
  begin_ = lf != nullptr ? end + 1 : end;
  const std::string_view line = text_.substr(start, len);
  if (end - start > max_line_) return Line{line, false};
  return Line{line, valid_line(start, len)};
}

}  // namespace dovi
