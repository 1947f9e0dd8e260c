// A directory opened once to look names up below it, and its entries read
// whole, so that a caller can answer many names from memory and reach the
// rest with calls relative to one descriptor; and a directory read through
// and forgotten, to bring its entries into the kernel's caches.
//
// System calls: open(2), getdents64(2) and close(2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "util/file_descriptor.h"
#include "util/io_error.h"
#include "util/result.h"

namespace dovi {

/// One entry of a listing; `name` points into the listing that gave it.
struct DirEntry {
  std::string_view name;
  unsigned char type = 0;  ///< d_type (DT_DIR, DT_REG, DT_LNK, DT_UNKNOWN, ...)

  /// Whether a path through this entry may reach a directory: it is one, a
  /// symbolic link, or of a type the file system does not tell.
  bool may_be_directory() const;
};

/// Every entry of a directory, "." and ".." included, in the order the
/// file system gives them.
class DirListing {
 public:
  class Iterator {
   public:
    Iterator(const char* at) : at_(at) {}
    DirEntry operator*() const;
    Iterator& operator++();
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    const char* at_;
  };

  Iterator begin() const { return {buffer_.get()}; }
  Iterator end() const { return {buffer_.get() + used_}; }
  std::size_t size() const { return count_; }

 private:
  friend class OpenDirectory;
  std::unique_ptr<char[]> buffer_;  // the records getdents64 wrote, back to back
  std::size_t used_ = 0;
  std::size_t count_ = 0;
};

/// A directory open for reading (O_RDONLY | O_DIRECTORY | O_CLOEXEC),
/// closed when this goes or close() is called. Default-made, it is closed.
class OpenDirectory {
 public:
  OpenDirectory() = default;

  /// Opens `path`, following symbolic links; ENOTDIR for anything but a
  /// directory.
  static Result<OpenDirectory, IoError> open(const char* path);

  bool is_open() const { return fd_.is_open(); }
  /// The descriptor, for calls relative to the directory; -1 when closed.
  int fd() const { return fd_.get(); }
  void close() { fd_.close(); }

  /// Every entry from the directory's offset (its start, once opened) to
  /// its end; a read that a signal interrupted is resumed.
  Result<DirListing, IoError> list() const;

 private:
  explicit OpenDirectory(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;
};

/// Opens the directory at `path` and reads all its entries through
/// `buffer` (`size` bytes, at least 512), each read over the last, keeping
/// nothing; closes it. For another thread's listing to find the entries in
/// memory. False when the open or a read failed.
bool read_through_directory(const char* path, char* buffer, std::size_t size);

}  // namespace dovi
