// File reading and writing that stays safe on hostile files: every input is
// opened without blocking (a FIFO never stalls the run), reads are bounded
// (a link to /dev/zero never grows memory), and a file is replaced through a
// new temporary file and a rename (a link in its place is replaced, never
// followed, and readers see the old or the new contents whole).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/io_error.h"

namespace dovi {

/// Opens `path` (relative to `dir_fd`, or AT_FDCWD) for reading with
/// O_NONBLOCK and O_CLOEXEC; -1 with errno set otherwise.
int open_input_at(int dir_fd, const char* path);

/// The status of a file opened as a regular file.
struct RegularFileInfo {
  off_t size = 0;
  uid_t owner = 0;
};

/// Opens `path` for reading as a regular file (see open_input_at): its
/// descriptor, which the caller closes, or the open failure. A directory
/// gives EISDIR, any other file that is not regular the error "not a
/// regular file".
std::variant<int, IoError> open_regular_file(const std::string& path,
                                             RegularFileInfo* info = nullptr);

/// Reads files of at most `limit` bytes through one buffer that is
/// allocated once and reused, touching only the bytes a file fills.
///
/// No status call is made: the reader asks for `limit` + 1 bytes and takes
/// a short read as the end of the file, which for a regular file it is. A
/// file that fills the request is too large; one that cannot be opened or
/// read (a FIFO without data, a directory) failed.
class BoundedReader {
 public:
  enum class Outcome { kRead, kTooLarge, kFailed };

  explicit BoundedReader(std::size_t limit);

  /// Reads `path` relative to `dir_fd` (or AT_FDCWD); on kRead, contents()
  /// holds its bytes until the next read.
  Outcome read_at(int dir_fd, const char* path);

  std::string_view contents() const { return {buffer_.get(), size_}; }

 private:
  std::size_t limit_;
  std::unique_ptr<char[]> buffer_;  // limit_ + 1 bytes, allocated on first use
  std::size_t size_ = 0;
};

/// Reads the regular file at `path` whole into `contents` when it holds at
/// most `limit` bytes; false when it cannot be opened or read, is not a
/// regular file, or is larger. `info`, when given, receives its status.
bool read_regular_file(const std::string& path, std::size_t limit, std::string& contents,
                       RegularFileInfo* info = nullptr);

/// Replaces `path` with a file holding `contents`: the bytes go to a new
/// file created exclusively (O_EXCL, so no link is followed) in the same
/// directory, with mode 0666 less the umask, which is then renamed over
/// `path`. On any failure the new file is removed and `path` is left as it
/// was; the error of the create, a write, the close or the rename is given.
std::optional<IoError> replace_file(const std::string& path, std::string_view contents);

}  // namespace dovi
