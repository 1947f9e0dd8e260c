#include "ports/pkgfile_prefetch.h"

#include <fcntl.h>
#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>

#include "ports/port_dir.h"
#include "util/dir_listing.h"
#include "util/file.h"

namespace dovi {
namespace {

// What is read of each Pkgfile: a few bytes, which the kernel's read-ahead
// extends over the first pages, the whole of a Pkgfile of usual size. A
// small buffer keeps each helper's stack to few pages.
constexpr std::size_t kReadAhead = 64;

// The buffer a directory is read through: a page, read over and over.
constexpr std::size_t kDirectoryBuffer = 4096;

}  // namespace

PkgfilePrefetch::PkgfilePrefetch(const std::vector<PrtdirIndex>& indexes,
                                 std::function<PortRequest(std::size_t)> request_at,
                                 std::size_t count)
    : indexes_(indexes), request_at_(std::move(request_at)), count_(count) {}

void PkgfilePrefetch::start(std::size_t from, std::size_t helpers,
                            std::vector<std::size_t> unlisted, std::size_t listed) {
  if (started_) return;
  started_ = true;
  unlisted_ = std::move(unlisted);
  next_listing_.store(0, std::memory_order_relaxed);
  listed_.store(listed, std::memory_order_relaxed);
  next_.store(from, std::memory_order_relaxed);
  stopping_.store(false, std::memory_order_relaxed);
  threads_.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      break;  // the threads started so far do the work
    }
  }
}

void PkgfilePrefetch::listed(std::size_t count) {
  if (count > listed_.load(std::memory_order_relaxed)) {
    listed_.store(count, std::memory_order_release);
  }
}

void PkgfilePrefetch::reached(std::size_t i) {
  // A helper behind the lookup would only read what it has read itself.
  std::size_t next = next_.load(std::memory_order_relaxed);
  while (next <= i && !next_.compare_exchange_weak(next, i + 1, std::memory_order_relaxed)) {
  }
}

void PkgfilePrefetch::stop() {
  stopping_.store(true, std::memory_order_relaxed);
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

void PkgfilePrefetch::run() {
  // One buffer for the directories read through and then for the Pkgfile
  // paths, so that each helper's stack stays at a page or two.
  char scratch[std::max<std::size_t>(kDirectoryBuffer, PATH_MAX)];
  for (;;) {
    if (stopping_.load(std::memory_order_relaxed)) return;
    const std::size_t j = next_listing_.fetch_add(1, std::memory_order_relaxed);
    if (j >= unlisted_.size()) break;
    // The prefix is fixed when the prtdir is made: the lookup's listing of
    // the same prtdir does not touch it.
    (void)read_through_directory(indexes_[unlisted_[j]].prefix_path(), scratch, sizeof scratch);
  }
  char start[kReadAhead];
  for (;;) {
    if (stopping_.load(std::memory_order_relaxed)) return;
    const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= count_) return;
    read_ahead(request_at_(i), scratch, start);
  }
}

void PkgfilePrefetch::read_ahead(const PortRequest& request, char* path, char* start) const {
  if (!is_port_name(request.name)) return;
  const PortQuery query(request.name);
  for (std::size_t k = request.first_prtdir; k < indexes_.size(); ++k) {
    const PrtdirIndex& index = indexes_[k];
    int dir_fd = -1;
    if (k < listed_.load(std::memory_order_acquire)) {
      // The open the lookup makes, relative to the prtdir's descriptor or
      // from the root; may_open keeps the path below PATH_MAX.
      if (!index.may_open(query)) continue;
      dir_fd = index.descriptor();
    } else {
      // A prtdir the lookup is still listing: the open by path from the
      // root, which reads the one block of the directory that holds the
      // name, while the listing reads them one after another.
      const std::size_t length = index.prefix().size() + query.name.size() + kSlashPkgfile.size();
      if (index.holds_nul() || length >= PATH_MAX) continue;
    }
    const std::string_view prefix = dir_fd >= 0 ? std::string_view() : index.prefix();
    char* end = path;
    end = std::copy(prefix.begin(), prefix.end(), end);
    end = std::copy(query.name.begin(), query.name.end(), end);
    end = std::copy(kSlashPkgfile.begin(), kSlashPkgfile.end(), end);
    *end = '\0';
    auto opened = open_input_at(dir_fd >= 0 ? dir_fd : AT_FDCWD, path);
    if (opened) {
      (void)read_some(opened.value().get(), start, kReadAhead, 0);
      return;
    }
    // Whatever else an open meets, the lookup decides on its own.
    const std::optional<int> code = opened.error().code();
    if (code != ENOENT && code != ENOTDIR) return;
  }
}

}  // namespace dovi
