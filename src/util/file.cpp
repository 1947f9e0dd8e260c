#include "util/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "util/dir_listing.h"
#include "util/output.h"
#include "util/process.h"
#include "util/times.h"

namespace dovi {
namespace {

constexpr std::size_t kMaxRead = 0x7ffff000;  // the most one read transfers on Linux

// The suffix that mkostemp(3) fills in.
constexpr std::string_view kTempSuffix = "XXXXXX";

// A temporary file left this long without a write belongs to no run that is
// still writing it: a whole record is written in well under a second.
constexpr std::uint64_t kStaleSeconds = 60;

// A file that is neither a directory nor a regular file: a FIFO, a socket, a
// device, which a reader of whole files refuses.
IoError not_a_regular_file() { return IoError::without_code("not a regular file"); }

bool is_temp_suffix(std::string_view suffix) {
  return suffix.size() == kTempSuffix.size() &&
         std::all_of(suffix.begin(), suffix.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

// Removes the files "<prefix>XXXXXX" in `dir` that are regular, owned by the
// effective user and not written for kStaleSeconds: what runs killed in the
// middle of a replacement left behind.
void remove_stale_temp_files(const std::string& dir, std::string_view prefix) {
  auto opened = OpenDirectory::open(dir.c_str());
  if (!opened) return;
  auto listing = opened.value().list();
  if (!listing) return;
  const int dir_fd = opened.value().fd();
  // Without the clock no file can be known to be stale.
  const std::optional<std::uint64_t> now = current_seconds().value_or(std::nullopt);
  if (!now) return;
  for (const DirEntry entry : listing.value()) {
    if (!entry.name.starts_with(prefix) || !is_temp_suffix(entry.name.substr(prefix.size()))) {
      continue;
    }
    const std::string name(entry.name);
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A time before the epoch is older than any run still writing.
    const std::optional<std::uint64_t> written = whole_seconds(st.st_mtim);
    if (S_ISREG(st.st_mode) && is_owned_by_effective_user(st) &&
        (!written || *written + kStaleSeconds <= *now)) {
      ::unlinkat(dir_fd, name.c_str(), 0);
    }
  }
}

}  // namespace

Result<FileDescriptor, IoError> open_input_at(int dir_fd, const char* path, int extra_flags) {
  const int fd = ::openat(dir_fd, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | extra_flags);
  if (fd < 0) return IoError::from_errno();
  return FileDescriptor(fd);
}

Result<std::size_t, IoError> read_some(int fd, char* buffer, std::size_t size, off_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, std::min(size, kMaxRead), offset);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return IoError::from_errno();
  }
}

Result<RegularFile, IoError> open_regular_file(const std::string& path, int extra_flags) {
  auto opened = open_input_at(AT_FDCWD, path.c_str(), extra_flags);
  if (!opened) return std::move(opened).error();
  RegularFile file{std::move(opened).value(), {}};
  if (::fstat(file.fd.get(), &file.status) != 0) return IoError::from_errno();
  if (S_ISDIR(file.status.st_mode)) return IoError(EISDIR);
  if (!S_ISREG(file.status.st_mode)) return not_a_regular_file();
  return file;
}

namespace {

// The whole file at `fd` into `buffer` of `limit` + 1 bytes with one pread
// at offset 0, a short read being its end: its size, or "not a regular
// file" for ESPIPE, EFBIG when it fills the buffer, or the read's error.
Result<std::size_t, IoError> read_whole(int fd, char* buffer, std::size_t limit) {
  auto n = read_some(fd, buffer, limit + 1, 0);
  if (!n) {
    if (n.error().code() == ESPIPE) return not_a_regular_file();
    return std::move(n).error();
  }
  if (n.value() > limit) return IoError(EFBIG);
  return n.value();
}

}  // namespace

Result<RegularFileContents, IoError> read_regular_file(const std::string& path, std::size_t limit,
                                                       int extra_flags) {
  auto opened = open_regular_file(path, extra_flags);
  if (!opened) return std::move(opened).error();
  const RegularFile& file = opened.value();
  if (file.status.st_size > static_cast<off_t>(std::min(limit, kMaxRead - 1))) {
    return IoError(EFBIG);
  }
  // Sized by the status; a file that grew since is too large.
  const auto size = static_cast<std::size_t>(file.status.st_size);
  RegularFileContents contents{file.status, std::unique_ptr<char[]>(new char[size + 1]), {}};
  auto n = read_whole(file.fd.get(), contents.bytes.get(), size);
  if (!n) return std::move(n).error();
  contents.text = std::string_view(contents.bytes.get(), n.value());
  return contents;
}

BoundedReader::BoundedReader(std::size_t limit) : limit_(std::min(limit, kMaxRead - 1)) {}

Result<std::string_view, IoError> BoundedReader::read(int fd) {
  // Left uninitialised: only the pages a read fills are ever touched.
  if (!buffer_) buffer_.reset(new char[limit_ + 1]);
  auto n = read_whole(fd, buffer_.get(), limit_);
  if (!n) return std::move(n).error();
  return std::string_view(buffer_.get(), n.value());
}

std::optional<IoError> replace_file(const std::string& path, std::string_view contents,
                                    mode_t mode) {
  // The new file is "<dir>/.<name>.XXXXXX", beside `path`.
  const std::size_t name_start = path.rfind('/') + 1;  // 0 without a slash
  std::string temp(path, 0, name_start);
  temp.append(".").append(path, name_start).append(".");
  remove_stale_temp_files(name_start == 0 ? "." : path.substr(0, name_start),
                          std::string_view(temp).substr(name_start));
  temp.append(kTempSuffix);
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return IoError::from_errno();

  const mode_t mask = ::umask(0);
  ::umask(mask);
  std::optional<IoError> error;
  if (::fchmod(fd, mode & ~mask) != 0) error = IoError::from_errno();
  if (!error) error = write_all(fd, contents);
  if (::close(fd) != 0 && !error && errno != EINTR) error = IoError::from_errno();
  if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = IoError::from_errno();
  if (error) ::unlink(temp.c_str());
  return error;
}

std::optional<IoError> check_replaceable(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return IoError::from_errno();
  if (!S_ISDIR(st.st_mode)) return IoError(ENOTDIR);
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return IoError::from_errno();
  return std::nullopt;
}

}  // namespace dovi
