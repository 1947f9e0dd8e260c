// File reading and writing that stays safe on hostile files: every input is
// opened without blocking (a FIFO never stalls the run), reads are bounded
// (a link to /dev/zero never grows memory), and a file is replaced through a
// new temporary file and a rename (a link in its place is replaced, never
// followed, and readers see the old or the new contents whole).
//
// System calls: openat(2), pread(2), fstat(2), stat(2), faccessat(2),
// mkostemp(3) (an open), fchmod(2), umask(2), write(2) through write_all,
// rename(2), unlink(2), fstatat(2), unlinkat(2) and close(2).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/file_descriptor.h"
#include "util/io_error.h"
#include "util/result.h"

namespace dovi {

/// Opens `path` (relative to `dir_fd`, or AT_FDCWD) for reading with
/// O_NONBLOCK, O_CLOEXEC and `extra_flags`.
Result<FileDescriptor, IoError> open_input_at(int dir_fd, const char* path, int extra_flags = 0);

/// Reads at most `size` bytes of `fd` at `offset` with pread(2), resuming
/// after a signal: the number of bytes read (0 only at the end of the
/// file), or the error. Every read of file contents goes through here.
Result<std::size_t, IoError> read_some(int fd, char* buffer, std::size_t size, off_t offset);

/// A file opened as a regular file, and its status.
struct RegularFile {
  FileDescriptor fd;
  struct stat status;
};

/// Opens `path` for reading and checks that it is a regular file: else
/// EISDIR for a directory, or "not a regular file".
Result<RegularFile, IoError> open_regular_file(const std::string& path, int extra_flags = 0);

/// A regular file read whole: its status, and its contents in `bytes`.
struct RegularFileContents {
  struct stat status;
  std::unique_ptr<char[]> bytes;
  std::string_view text;  ///< the contents, in `bytes`
};

/// Opens `path` as open_regular_file does and reads it whole with one
/// pread(2) sized by its status; EFBIG when the status gives more than
/// `limit` bytes or the file grew since.
Result<RegularFileContents, IoError> read_regular_file(const std::string& path, std::size_t limit,
                                                       int extra_flags = 0);

/// Reads whole files of at most `limit` bytes through one buffer that is
/// allocated on first use and reused, touching only the bytes a file fills.
///
/// No status call is made: one pread(2) of `limit` + 1 bytes at offset 0
/// reads the file, and a short read is its end, as it is for a regular
/// file. pread fails on the files that are not regular and could feed a
/// writer's bytes: ESPIPE on a pipe, a FIFO, a socket or a terminal, EISDIR
/// on a directory.
class BoundedReader {
 public:
  explicit BoundedReader(std::size_t limit);

  /// The contents of the file open at `fd`, valid until the next read; or
  /// "not a regular file" (ESPIPE), EISDIR, EFBIG when the file fills the
  /// request (a device such as /dev/zero does), or the read's error.
  Result<std::string_view, IoError> read(int fd);

 private:
  std::size_t limit_;
  std::unique_ptr<char[]> buffer_;  // limit_ + 1 bytes, allocated on first use
};

/// Replaces `path` with a file holding `contents`: a new file created
/// exclusively beside it (mkostemp(3): O_EXCL, so no link is followed), given
/// `mode` less the umask, is renamed over `path`. On failure the new file is
/// removed and `path` left as it was. Temporary files of earlier runs killed
/// mid-write (the effective user's, unwritten for a minute) are removed first.
[[nodiscard]] std::optional<IoError> replace_file(const std::string& path,
                                                  std::string_view contents, mode_t mode);

/// Whether replace_file can create its new file beside `path`: nothing when
/// its directory (before the last "/", else ".") may be written and searched
/// by the effective user (faccessat(2) with AT_EACCESS), else why not.
[[nodiscard]] std::optional<IoError> check_replaceable(const std::string& path);

}  // namespace dovi
