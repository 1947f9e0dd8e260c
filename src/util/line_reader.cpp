#include "util/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/text.h"

namespace dovi {

LineReader::LineReader(std::string_view text, std::size_t max_line)
    : max_line_(max_line), data_(text.data()), end_(text.size()), at_eof_(true) {}

LineReader::LineReader(int fd, std::size_t max_line)
    : fd_(fd), max_line_(max_line), storage_(new char[kInitialBuffer]), capacity_(kInitialBuffer) {
  data_ = storage_.get();
}

bool LineReader::fill() {
  if (at_eof_ || failed_) return false;
  if (begin_ > 0) {
    std::memmove(storage_.get(), storage_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    valid_end_ = valid_end_ > begin_ ? valid_end_ - begin_ : 0;
    begin_ = 0;
  }
  if (end_ == capacity_) {  // one line fills the buffer: make room for more
    auto larger = std::unique_ptr<char[]>(new char[capacity_ * 2]);
    std::memcpy(larger.get(), storage_.get(), end_);
    storage_ = std::move(larger);
    capacity_ *= 2;
    data_ = storage_.get();
  }
  for (;;) {
    const ssize_t n = ::read(fd_, storage_.get() + end_, capacity_ - end_);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      at_eof_ = true;
      return false;
    }
    if (errno != EINTR) {
      failed_ = true;
      error_code_ = errno;
      return false;
    }
  }
}

bool LineReader::valid_line(std::size_t start, std::size_t len) {
  // A stretch of valid UTF-8 stays valid when cut at its line feeds, and it
  // ends on a character boundary, so checking can go on from its end.
  if (valid_end_ < start) valid_end_ = start;
  if (start + len <= valid_end_) return true;
  valid_end_ += valid_utf8_prefix(std::string_view(data_ + valid_end_, end_ - valid_end_)).size();
  return start + len <= valid_end_;
}

void LineReader::skip_long_line() {
  begin_ = end_ = valid_end_ = 0;
  while (fill()) {
    const void* lf = std::memchr(data_, '\n', end_);
    if (lf != nullptr) {
      begin_ = static_cast<std::size_t>(static_cast<const char*>(lf) - data_) + 1;
      return;
    }
    end_ = 0;
  }
}

LineReader::Status LineReader::next(std::string_view& line) {
  std::size_t searched = begin_;  // bytes before this hold no LF
  for (;;) {
    if (failed_) return Status::kUnreadable;
    const void* lf = std::memchr(data_ + searched, '\n', end_ - searched);
    if (lf != nullptr) {
      const std::size_t pos = static_cast<const char*>(lf) - data_;
      const std::size_t start = begin_;
      std::size_t len = pos - start;
      if (len > 0 && data_[pos - 1] == '\r') --len;
      line = std::string_view(data_ + start, len);
      begin_ = pos + 1;
      if (pos - start > max_line_) return Status::kUnreadable;
      return valid_line(start, len) ? Status::kLine : Status::kUnreadable;
    }
    const std::size_t pending = end_ - begin_;
    if (fd_ >= 0 && pending > max_line_) {
      skip_long_line();
      return Status::kUnreadable;
    }
    if (!fill()) {
      if (failed_) return Status::kUnreadable;
      if (begin_ == end_) return Status::kEnd;
      const std::size_t start = begin_;
      line = std::string_view(data_ + start, end_ - start);
      begin_ = end_;
      if (end_ - start > max_line_) return Status::kUnreadable;
      return valid_line(start, end_ - start) ? Status::kLine : Status::kUnreadable;
    }
    searched = begin_ + pending;
  }
}

}  // namespace dovi
