// Helper threads that read ahead, while the disk is waited on, the Pkgfiles
// a lookup is about to open: each opens what the lookup's own open of a
// name would reach, reads its first bytes and closes it, and keeps nothing.
// Every answer still comes from the lookup's own opens on its own thread,
// after the watch's hook, so no answer depends on what a helper saw; the
// helpers only leave the directory entries, inodes and pages in memory for
// those opens. They write nothing and share the lookup's descriptor budget:
// one descriptor each, for the moment of an open.
//
// System calls: openat, pread and close, and those that start and join
// threads.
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
  /// The most helper threads: with the lookup's own thread, 32 opens in
  /// flight.
  static constexpr std::size_t kMaxHelpers = 31;

  /// Request `i` of `count` is request_at(i). `indexes` are the lookup's
  /// prtdirs, each opened already or never to be opened while helpers run:
  /// the helpers only read them.
  PkgfilePrefetch(const std::vector<PrtdirIndex>& indexes,
                  std::function<PortRequest(std::size_t)> request_at, std::size_t count);
  ~PkgfilePrefetch() { stop(); }
  PkgfilePrefetch(const PkgfilePrefetch&) = delete;
  PkgfilePrefetch& operator=(const PkgfilePrefetch&) = delete;

  /// Starts `helpers` threads, reading ahead from request `from` on; once
  /// only.
  void start(std::size_t from, std::size_t helpers);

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
  void read_ahead(const PortRequest& request, char* start) const;

  const std::vector<PrtdirIndex>& indexes_;
  std::function<PortRequest(std::size_t)> request_at_;
  std::size_t count_;
  std::atomic<std::size_t> next_{0};
  bool started_ = false;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

}  // namespace dovi
