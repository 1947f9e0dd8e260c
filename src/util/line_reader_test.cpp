#include "util/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace dovi {
namespace {

// Each line as text, or "<unreadable>", until the end (or 100 results).
std::vector<std::string> all_lines(LineReader& reader) {
  std::vector<std::string> out;
  std::string_view line;
  for (int i = 0; i < 100; ++i) {
    const auto status = reader.next(line);
    if (status == LineReader::Status::kEnd) break;
    out.push_back(status == LineReader::Status::kLine ? std::string(line) : "<unreadable>");
  }
  return out;
}

struct LineCase {
  std::string text;
  std::vector<std::string> lines;
};

const LineCase kLineCases[] = {
    {"", {}},
    {"\n", {""}},
    {"a\nb\n", {"a", "b"}},
    {"a\nb", {"a", "b"}},
    {"a\n\nb\n", {"a", "", "b"}},
    {"a\r\nb\r\n", {"a", "b"}},
    {"a\r\r\n", {"a\r"}},       // only one CR goes
    {"a\rb\n", {"a\rb"}},       // a CR inside stays
    {"last\r", {"last\r"}},     // no LF: the CR stays
    {"ok\nbad\xFF\nnext\n", {"ok", "<unreadable>", "next"}},
    {"bad\xC3", {"<unreadable>"}},
};

TEST(LineReader, SplitsTextInMemory) {
  for (const LineCase& c : kLineCases) {
    LineReader reader(c.text);
    EXPECT_EQ(all_lines(reader), c.lines) << c.text;
  }
}

class TempFile {
 public:
  explicit TempFile(const std::string& contents) {
    char name[] = "/tmp/dovi-lines-XXXXXX";
    fd_ = ::mkstemp(name);
    path_ = name;
    EXPECT_EQ(::write(fd_, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    ::lseek(fd_, 0, SEEK_SET);
  }
  ~TempFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string path_;
};

TEST(LineReader, StreamsTheSameLinesFromAFile) {
  for (const LineCase& c : kLineCases) {
    TempFile file(c.text);
    LineReader reader(file.fd());
    EXPECT_EQ(all_lines(reader), c.lines) << c.text;
  }
}

TEST(LineReader, StreamsLinesLongerThanItsBufferAndAcrossRefills) {
  const std::string long_line(1 << 20, 'x');  // four times the initial buffer
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; i < 40000; ++i) {
    expected.push_back("line " + std::to_string(i));
    text += expected.back() + "\r\n";
  }
  expected.push_back(long_line);
  text += long_line + "\n";
  expected.push_back("tail");
  text += "tail";
  TempFile file(text);
  LineReader reader(file.fd());
  std::string_view line;
  std::size_t count = 0;
  while (reader.next(line) == LineReader::Status::kLine) {
    ASSERT_LT(count, expected.size());
    ASSERT_EQ(line, expected[count]) << "line " << count;
    ++count;
  }
  EXPECT_EQ(count, expected.size());
}

TEST(LineReader, AReadErrorIsUnreadableAndStaysSo) {
  const int fd = ::open("/tmp", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  LineReader reader(fd);
  std::string_view line;
  EXPECT_EQ(reader.next(line), LineReader::Status::kUnreadable);
  EXPECT_EQ(reader.next(line), LineReader::Status::kUnreadable);
  EXPECT_TRUE(reader.failed());
  EXPECT_EQ(reader.error_code(), EISDIR);
  ::close(fd);
}

// Lines over the limit are unreadable and reading goes on after them, in
// memory and streamed alike; a stream never buffers more than it must.
TEST(LineReader, LinesOverTheLimitAreSkipped) {
  const std::string huge(3 << 20, 'x');  // past the initial buffer, several times
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"12345678\n123456789\nok\n", {"12345678", "<unreadable>", "ok"}},
      {"ok\n123456789", {"ok", "<unreadable>"}},
      {huge + "\nafter\n" + huge, {"<unreadable>", "after", "<unreadable>"}},
      {"a\n" + huge + "\r\n\nb", {"a", "<unreadable>", "", "b"}},
  };
  for (const Case& c : cases) {
    LineReader in_memory(c.text, 8);
    EXPECT_EQ(all_lines(in_memory), c.lines) << c.text.substr(0, 20);
    TempFile file(c.text);
    LineReader streamed(file.fd(), 8);
    EXPECT_EQ(all_lines(streamed), c.lines) << c.text.substr(0, 20);
    EXPECT_FALSE(streamed.failed());
  }
}

}  // namespace
}  // namespace dovi
