// Helper threads that read ahead, while the disk is waited on, what a lookup
// is about to read: the directories of the prtdirs it has not listed yet,
// then the Pkgfiles of the names after the one it is at. They keep nothing:
// every answer still comes from the lookup's own opens on its own thread,
// after the watch's hook, so no answer depends on what a helper saw; they
// only warm the caches. They share the lookup's descriptor budget: one each,
// for the moment of an open.
//
// System calls: those of read_through_directory and of the opens and
// reads of util/file, and those that start and join threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "ports/port_lookup.h"
#include "ports/prtdir_index.h"

namespace dovi {

class PkgfilePrefetch {
 public:
  /// With the lookup's own thread, 32 opens in flight.
  static constexpr std::size_t kMaxHelpers = 31;

  /// Request `i` of `count` is request_at(i); `indexes` are the lookup's
  /// prtdirs, which the helpers only read, each once the lookup tells it
  /// listed.
  PkgfilePrefetch(const std::vector<PrtdirIndex>& indexes,
                  std::function<PortRequest(std::size_t)> request_at, std::size_t count);
  ~PkgfilePrefetch() { stop(); }
  PkgfilePrefetch(const PkgfilePrefetch&) = delete;
  PkgfilePrefetch& operator=(const PkgfilePrefetch&) = delete;

  /// Starts `helpers` threads, once only. They read through the
  /// directories of prtdirs `unlisted` (one each, in that order), then read
  /// ahead from request `from` on. Prtdirs before `listed` are opened and
  /// listed already; the others the helpers reach by paths, until told.
  void start(std::size_t from, std::size_t helpers, std::vector<std::size_t> unlisted,
             std::size_t listed);

  /// Prtdirs before `count` are opened and listed, and stay as they are
  /// while the helpers run: the helpers may read them.
  void listed(std::size_t count);

  bool running() const { return !threads_.empty(); }
  std::size_t helpers() const { return threads_.size(); }

  /// The lookup has come to request `i`: what lies behind it is not read
  /// ahead any more.
  void reached(std::size_t i);

  /// Stops the helpers and waits for them: none outlives the lookup, or
  /// holds a descriptor after this returns.
  void stop();

 private:
  void run();
  // `path` has room for PATH_MAX bytes, `start` for the bytes read.
  void read_ahead(const PortRequest& request, char* path, char* start) const;

  const std::vector<PrtdirIndex>& indexes_;
  std::function<PortRequest(std::size_t)> request_at_;
  std::size_t count_;
  std::vector<std::size_t> unlisted_;
  std::atomic<std::size_t> next_listing_{0};
  std::atomic<std::size_t> listed_{0};
  std::atomic<std::size_t> next_{0};
  bool started_ = false;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace dovi
