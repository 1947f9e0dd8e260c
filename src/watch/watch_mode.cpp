#include "watch/watch_mode.h"

#include <poll.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "format/problems.h"
#include "util/heap.h"
#include "util/mount_changes.h"
#include "util/output.h"
#include "util/poll_wait.h"
#include "util/signal_fd.h"

namespace dovi {
namespace {

using Clock = std::chrono::steady_clock;

// A burst is worked off once no event came for this long, or at the latest
// this long after its first event, so that a long `ports -u` still shows
// progress.
constexpr auto kQuietPeriod = std::chrono::milliseconds(200);
constexpr auto kLongestBurst = std::chrono::milliseconds(2000);

// The milliseconds until `deadline` for poll(), rounded up so that poll
// never returns just before it.
int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// The descriptors the loop polls before the sink's.
constexpr std::size_t kOwnWaits = 4;

// What a lost event queue gives: everything is read again.
constexpr InotifyEvent kEverythingChanged{-1, IN_Q_OVERFLOW, {}};

class Watcher {
 public:
  Watcher(const ReportSources& sources, WatchSink& sink)
      : conf_path_(sources.conf_path),
        sink_(sink),
        signals_(EndSignals::open()),
        inotify_(Inotify::open()),
        mounts_(MountChanges::open()),
        live_(sources, inotify_ ? &inotify_.value() : nullptr) {}

  WatchEnd run() {
    // Large blocks (the lists and buffers of a database reload) are mapped
    // and unmapped each time rather than kept in the heap, which a long run
    // would otherwise grow by what its largest reload held.
    map_blocks_from(64 * 1024);
    if (!inotify_) {
      if (!warn(inotify_.error())) return {};
    } else if (!mounts_) {
      if (!warn(mounts_.error())) return {};
    }
    live_.rebuild();
    if (auto end = publish()) return *end;

    // The first and the last event of the burst being settled.
    Clock::time_point burst_start = Clock::now(), last_event = burst_start;
    bool in_burst = false;
    Clock::time_point next_check = Clock::now() + std::chrono::seconds(kRecheckSeconds);
    // A sink that asks for it is refreshed at its interval; no other wakes
    // an idle watch.
    const auto refresh_interval = std::chrono::seconds(sink_.refresh_seconds());
    Clock::time_point next_refresh = Clock::now() + refresh_interval;
    for (;;) {
      // The loop's own descriptors first, then the sink's.
      fds_.assign(
          {{sink_.reader_fd(), 0, 0},
           {signal_fd(), POLLIN, 0},
           {inotify_ ? inotify_.value().fd() : -1, POLLIN, 0},
           {inotify_ && mounts_ ? mounts_.value().fd() : -1, MountChanges::kPollEvents, 0}});
      std::optional<Clock::time_point> deadline;
      if (live_.unsettled()) {
        deadline = std::min(last_event + kQuietPeriod, burst_start + kLongestBurst);
      } else if (rechecking_) {
        deadline = next_check;
      }
      if (refresh_interval.count() > 0)
        deadline = std::min(deadline.value_or(next_refresh), next_refresh);
      int timeout = deadline ? milliseconds_until(*deadline) : -1;
      sink_.add_waits(fds_, timeout);
      if (auto error = wait_for_descriptors(fds_, timeout)) return {std::nullopt, std::move(error)};
      const std::span<const pollfd> fds(fds_.data(), kOwnWaits);
      // The reader went away (or there never was one): a bar that restarts
      // its command must not leave this one behind.
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return {IoError(EPIPE), std::nullopt};
      if (fds[1].revents & POLLIN) return {};
      if (auto end =
              sink_.take_waits(std::span<const pollfd>(fds_).subspan(kOwnWaits), signal_fd())) {
        return *end;
      }
      const auto now = Clock::now();
      const bool events = fds[2].revents & POLLIN;
      if (events) {
        const auto error =
            inotify_.value().read_events([this](const InotifyEvent& event) { live_.note(event); });
        // Events that cannot be read are lost: only a full rebuild is exact.
        if (error) live_.note(kEverythingChanged);
      }
      // A tree mounted or unmounted anywhere may lie over or under a
      // watched path, whose watches then stand for the wrong directories.
      const bool mounts_changed = MountChanges::changed(fds[3].revents);
      if (mounts_changed) live_.note(kEverythingChanged);
      if ((events || mounts_changed) && live_.unsettled()) {
        last_event = now;
        if (!in_burst) burst_start = now;
        in_burst = true;
      }
      if (live_.unsettled() &&
          (now >= last_event + kQuietPeriod || now >= burst_start + kLongestBurst)) {
        in_burst = false;
        live_.settle();
        if (auto end = publish()) return *end;
      }
      if (rechecking_ && now >= next_check) {
        next_check = now + std::chrono::seconds(kRecheckSeconds);
        live_.rebuild();
        if (auto end = publish()) return *end;
      }
      if (refresh_interval.count() > 0 && now >= next_refresh) {
        next_refresh = now + refresh_interval;
        if (auto end = sink_.refresh(signal_fd())) return *end;
      }
    }
  }

 private:
  int signal_fd() const { return signals_ ? signals_.value().fd() : -1; }

  // Writes `text` to standard error, whose failures cannot be reported;
  // false when an end signal came first.
  bool say(std::string_view text) { return write_stderr_polled(text, signal_fd()); }

  // From now on everything is checked again at the fixed interval. False
  // when an end signal came while saying so.
  bool warn(const IoError& error) {
    rechecking_ = true;
    if (warned_) return true;
    warned_ = true;
    return say("Cannot watch for changes (" + error.display_text() +
               "); checking everything every " + std::to_string(kRecheckSeconds) +
               " seconds instead\n");
  }

  // Writes the messages when they changed and hands the report to the sink;
  // an end signal meanwhile, or the sink, may end the mode.
  std::optional<WatchEnd> publish() {
    if (auto failure = live_.take_watch_failure()) {
      if (!warn(*failure)) return WatchEnd{};
    }
    for (const LiveReport::RemoteTree& tree : live_.take_remote_trees()) {
      if (!say("Changes made elsewhere to " + tree.path + " are not seen (it is on " +
               std::string(tree.file_system) + "); run dovi print on a timer to see them\n")) {
        return WatchEnd{};
      }
    }
    std::string problems = installed_problems(live_.installed());
    if (problems != last_problems_) {
      if (!say(problems)) return WatchEnd{};
      last_problems_ = std::move(problems);
    }
    std::optional<std::string> ports_error;
    if (live_.conf_error()) ports_error = ports_problem(conf_path_, *live_.conf_error());
    return sink_.publish(live_.report(std::move(ports_error)), signal_fd());
  }

  const std::string conf_path_;
  WatchSink& sink_;
  Result<EndSignals, IoError> signals_;
  Result<Inotify, IoError> inotify_;
  Result<MountChanges, IoError> mounts_;
  LiveReport live_;
  std::vector<pollfd> fds_;  // of each wait, kept so that a wait allocates nothing
  bool rechecking_ = false;
  bool warned_ = false;
  std::string last_problems_;
};

}  // namespace

WatchEnd watch_mode(const ReportSources& sources, WatchSink& sink) {
  Watcher watcher(sources, sink);
  return watcher.run();
}

}  // namespace dovi
