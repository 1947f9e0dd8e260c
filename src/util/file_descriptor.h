// An owned file descriptor, the one type that closes descriptors: files,
// directories, the inotify instance and the signalfd all hold one.
//
// System calls: close(2).
#pragma once

#include <utility>

namespace dovi {

/// An open file descriptor, closed with close(2) when this goes or close()
/// is called; -1 when there is none (default-made, moved from or closed).
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

}  // namespace dovi
