#include "util/file_descriptor.h"

#include <unistd.h>

namespace dovi {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileDescriptor::close() {
  // Linux frees the descriptor even when close(2) fails, so it is never
  // closed twice.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace dovi
