#include "package_db/package_db.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "util/file.h"
#include "util/line_scan.h"
#include "util/text.h"
#include "util/times.h"

namespace dovi {
namespace {

// The read buffer. 128 KiB measured as fast as 256 KiB and faster than 64 KiB
// or 1 MiB: it stays in the level-2 cache between the kernel's copy and the
// scan.
constexpr std::size_t kBufferSize = 128 * 1024;

// Reads land at multiples of this within the buffer; see below.
constexpr std::size_t kReadAlignment = 64;

struct AlignedDelete {
  void operator()(char* p) const { ::operator delete (p, std::align_val_t{kReadAlignment}); }
};

// A name or version line is looked at within this many bytes of its start:
// its longest text, a CR and the LF. Without an LF there it is too long.
constexpr std::size_t kLineWindow = kMaxDbLineLength + 2;
static_assert(kReadAlignment + kLineWindow + 3 < kBufferSize, "a kept line must fit the buffer");

// The length of [from, to), where `from` is never past `to`.
std::size_t length(const char* from, const char* to) { return static_cast<std::size_t>(to - from); }

// The database scan, fed one buffer at a time. Name and version lines are
// found with memchr and checked for UTF-8; a record's ignored lines are
// passed over in bulk up to the next place where an empty line may start.
class Scanner {
 public:
  // Scans [p, end) and returns the first byte that must be seen again with
  // more bytes behind it: the start of a name or version line that the
  // buffer cuts, or a CR that it cuts from its LF. Less than kLineWindow + 3
  // bytes are ever left. With `eof`, returns `end`.
  const char* scan(const char* p, const char* end, bool eof);

  InstalledPackageList take() { return std::move(packages_); }

 private:
  enum class State {
    kName,        // at a line start where a name may be (empty lines pass)
    kLongName,    // in a name line too long to give an entry
    kVersion,     // at the start of the version line
    kRecord,      // at a line start among the ignored lines
    kRecordLine,  // in an ignored line that is not empty
  };

  // A name or version line's text, when it may give an entry.
  static bool usable(const char* p, std::size_t len) {
    return len <= kMaxDbLineLength && is_valid_utf8(std::string_view(p, len));
  }

  State state_ = State::kName;
  bool name_ok_ = false;
  std::string name_;
  InstalledPackageList packages_;
};

const char* Scanner::scan(const char* p, const char* end, bool eof) {
  while (p < end) {
    switch (state_) {
      case State::kName: {
        const char* window = p + std::min(length(p, end), kLineWindow);
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', length(p, window)));
        if (lf == nullptr) {
          if (window == end) {
            // A last line without LF gives no entry.
            return eof ? end : p;
          }
          state_ = State::kLongName;
          p = window;
          break;
        }
        if (is_empty_line(p, lf)) {
          p = lf + 1;
          break;
        }
        const std::size_t len = length(p, lf) - (lf[-1] == '\r');
        name_ok_ = usable(p, len);
        if (name_ok_) name_.assign(p, len);
        state_ = State::kVersion;
        p = lf + 1;
        break;
      }
      case State::kLongName: {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', length(p, end)));
        if (lf == nullptr) return end;
        name_ok_ = false;
        state_ = State::kVersion;
        p = lf + 1;
        break;
      }
      case State::kVersion: {
        const char* window = p + std::min(length(p, end), kLineWindow);
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', length(p, window)));
        if (lf == nullptr) {
          if (window == end) {
            if (!eof) return p;
            // The last line, without LF: its CR stays.
            if (name_ok_ && usable(p, length(p, end))) {
              packages_.push_back({std::move(name_), std::string(p, end)});
            }
            return end;
          }
          state_ = State::kRecordLine;  // too long: its record gives no entry
          p = window;
          break;
        }
        const std::size_t len = length(p, lf) - (lf > p && lf[-1] == '\r');
        if (name_ok_ && usable(p, len))
          packages_.push_back({std::move(name_), std::string(p, len)});
        state_ = State::kRecord;
        p = lf + 1;
        break;
      }
      case State::kRecord:
        if (*p == '\n') {
          ++p;
          state_ = State::kName;
          break;
        }
        if (*p == '\r') {
          if (end - p < 2) return eof ? end : p;
          if (p[1] == '\n') {
            p += 2;
            state_ = State::kName;
            break;
          }
        }
        state_ = State::kRecordLine;
        break;
      case State::kRecordLine: {
        const char* candidate = next_empty_line_candidate(p, end);
        if (candidate == nullptr) {
          // The buffer's last byte may end this line: the next starts anew.
          if (end[-1] == '\n') state_ = State::kRecord;
          return end;
        }
        state_ = State::kRecord;
        p = candidate + 1;
        break;
      }
    }
  }
  return end;
}

}  // namespace

Result<InstalledPackageList, IoError> parse_installed_packages(const DbSource& source) {
  // The kernel copies into a destination that is aligned like the page
  // cache's pages several times faster than into one that is not (a third
  // of the time of a cold run went there with the 16-byte alignment of
  // malloc), so every read lands on a multiple of kReadAlignment.
  const std::unique_ptr<char, AlignedDelete> buffer(
      static_cast<char*>(::operator new (kBufferSize, std::align_val_t{kReadAlignment})));
  Scanner scanner;
  std::size_t start = 0;  // where the bytes that the scan must see again begin
  std::size_t kept = 0;   // how many there are
  for (;;) {
    char* const read_at = buffer.get() + start + kept;
    auto read = source(read_at, kBufferSize - start - kept);
    if (!read) return std::move(read).error();
    const DbChunk chunk = read.value();
    const char* end = read_at + chunk.size;
    const char* rest = scanner.scan(buffer.get() + start, end, chunk.end);
    if (chunk.end) return scanner.take();
    kept = length(rest, end);
    start = (kReadAlignment - kept % kReadAlignment) % kReadAlignment;
    std::memmove(buffer.get() + start, rest, kept);
  }
}

InstalledPackageList parse_installed_packages(std::string_view text) {
  // The text in memory, in pieces as large as the buffer takes.
  const auto copy = [text](char* buffer, std::size_t capacity) mutable -> Result<DbChunk, IoError> {
    const std::size_t n = std::min(capacity, text.size());
    std::memcpy(buffer, text.data(), n);
    text.remove_prefix(n);
    return DbChunk{n, text.empty()};
  };
  return std::move(parse_installed_packages(copy).value());
}

Result<PackageDbContents, IoError> list_installed_packages(const std::string& filename) {
  auto opened = open_regular_file(filename);
  if (!opened) return std::move(opened).error();
  const RegularFile& file = opened.value();
  // Read in order; a short read is taken as the end of the file, which
  // saves the read that would return 0.
  off_t offset = 0;
  const auto read = [&file, &offset](char* buffer,
                                     std::size_t capacity) -> Result<DbChunk, IoError> {
    auto n = read_some(file.fd.get(), buffer, capacity, offset);
    if (!n) return std::move(n).error();
    offset += static_cast<off_t>(n.value());
    return DbChunk{n.value(), n.value() < capacity};
  };
  auto packages = parse_installed_packages(read);
  if (!packages) return std::move(packages).error();
  return PackageDbContents{std::move(packages).value(), whole_seconds(file.status.st_mtim)};
}

}  // namespace dovi
