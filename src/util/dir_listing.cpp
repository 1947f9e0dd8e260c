/*
 * Reads directories with getdents64 directly. OpenDirectory::list gathers the raw records in one
 * buffer, which the DirListing then owns and its Iterator walks in place, so entries are views and
 * not copies. read_through_directory makes the same reads but keeps nothing.
 */
#include "util/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace dovi {
namespace {

const struct dirent64* record_at(const char* at) {
  return reinterpret_cast<const struct dirent64*>(at);
}

}  // namespace

bool DirEntry::may_be_directory() const {
  return type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN;
}

DirEntry DirListing::Iterator::operator*() const {
  // The name ends at its NUL; d_reclen may count padding, so it cannot give the length.
  const struct dirent64* record = record_at(at_);
  return {std::string_view(record->d_name), record->d_type};
}

DirListing::Iterator& DirListing::Iterator::operator++() {
  // Records vary in length. Adding each d_reclen lands exactly on used_ after the last one, which
  // is how the iterator meets end().
  at_ += record_at(at_)->d_reclen;
  return *this;
}

Result<OpenDirectory, IoError> OpenDirectory::open(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return IoError::from_errno();
  return OpenDirectory(FileDescriptor(fd));
}

// Reading moves the descriptor's offset, so a second call starts where the first stopped.
Result<DirListing, IoError> OpenDirectory::list() const {
  // The records land in one buffer that doubles while a read could fill
  // it: a ports collection of a few thousand entries takes one or two reads.
  constexpr std::size_t kFirstSize = 64 * 1024;
  // getdents64 fails with EINVAL when the next record does not fit, so this much room is kept
  // free. With a 280-byte dirent64 it is 536 bytes, and the first buffer doubles once more than
  // 65000 of its 65536 bytes are used.
  constexpr std::size_t kLargestRecord = sizeof(struct dirent64) + 256;
  DirListing listing;
  std::size_t capacity = kFirstSize;
  listing.buffer_.reset(new char[capacity]);
  for (;;) {
    if (capacity - listing.used_ < kLargestRecord) {
      std::unique_ptr<char[]> larger(new char[capacity * 2]);
      std::memcpy(larger.get(), listing.buffer_.get(), listing.used_);
      listing.buffer_ = std::move(larger);
      capacity *= 2;
    }
    const ssize_t n =
        ::getdents64(fd_.get(), listing.buffer_.get() + listing.used_, capacity - listing.used_);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::from_errno();
    }
    listing.used_ += static_cast<std::size_t>(n);
  }
  // Counted after the last growth, since iterators hold addresses in the buffer.
  for (DirListing::Iterator at = listing.begin(); at != listing.end(); ++at) ++listing.count_;
  return listing;
}

bool read_through_directory(const char* path, char* buffer, std::size_t size) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const FileDescriptor owned(fd);
  for (;;) {
    const ssize_t n = ::getdents64(fd, buffer, size);
    if (n == 0) return true;
    // An interrupted read falls through and is tried again.
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace dovi
