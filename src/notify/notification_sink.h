// The watch mode's desktop notification: "Port Updates" with the report as
// the notify mode shows it, at the start when it lists a package, then in
// place of the last one each time the report gains a package the last shown
// did not list. A failed show is said once on standard error and tried again
// at the next such change, so that a service started later is used.
//
// The sink talks to the server through GIO, not libnotify's show, which
// blocks until the server answers: each show is a chain of asynchronous calls
// (connect when needed, GetCapabilities, Notify) answered through GLib's
// default main context, which the watch's loop runs beside its own
// descriptors. A show unanswered within kShowTimeout fails. The connection
// subscribes to no signal, so the server's broadcasts are not routed to it.
// libnotify stays initialised for the run and is checked before each show.
//
// Calls: libnotify's and GIO's; the polled write of a failure line to
// standard error (write_all_polled).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "notify/gio.h"
#include "notify/libnotify.h"
#include "notify/notify_mode.h"
#include "watch/watch_sink.h"

namespace dovi {

/// How long a show may wait for the bus and the server.
inline constexpr std::chrono::milliseconds kShowTimeout{5000};

class NotificationSink final : public WatchSink {
 public:
  /// `lib` is loaded and initialised (start_libnotify), `gio` loaded.
  NotificationSink(const Libnotify& lib, const Gio& gio);
  /// Drops the show in flight and the connection, releases the main
  /// context, then shuts libnotify down, unless libnotify broke a promise.
  ~NotificationSink() override;
  NotificationSink(const NotificationSink&) = delete;
  NotificationSink& operator=(const NotificationSink&) = delete;

  int reader_fd() const override { return -1; }
  /// Starts a show when the report gained a package, or keeps the report
  /// for when the show in flight ends. Ends the mode when libnotify breaks
  /// a promise (broken()) or an end signal came while a failure was said.
  SinkStep publish(const Report& report, int stop_fd) override;
  /// The main context's descriptors, and its timeout or the show's.
  void add_waits(std::vector<pollfd>& fds, int& timeout_ms) override;
  /// Dispatches what the main context has ready, and fails a show whose
  /// time is up.
  SinkStep take_waits(std::span<const pollfd> fds, int stop_fd) override;

  /// What libnotify did wrong, once it did; the mode then ended.
  const std::optional<LibnotifyBroken>& broken() const { return broken_; }

 private:
  using Clock = std::chrono::steady_clock;

  struct Wanted {
    std::set<std::string> names;
    ReportRows rows;
    std::string text;  // notification_text
  };
  enum class Step { kNone, kConnecting, kAskingCapabilities, kNotifying };
  // What one asynchronous call answers to: its show, by number, so that
  // the answer of a show already given up is dropped.
  struct Call {
    NotificationSink* sink;
    std::uint64_t show;
  };

  SinkStep end() const;
  // Shows `wanted` when it gained a package and did not fail last time.
  void consider(Wanted wanted);
  void start(Wanted wanted);
  void ask_capabilities();
  void notify(bool markup);
  // The end of the show in flight: shown, or failed with `message`.
  void finish(const std::optional<std::string>& message);
  // The answer of `call`: whether it is the show's in flight. Frees it.
  bool current(Call* call) const;
  // A method's reply (null on failure) and its error's message.
  struct Answer {
    GVariant* reply;
    std::optional<std::string> error;
  };
  // The answer to `call` (freed), unless its show was given up: the reply
  // is then released.
  std::optional<Answer> answer(Call* call, GObject* source, GAsyncResult* result);
  Call* new_call() { return new Call{this, show_}; }
  int milliseconds_left() const;

  static void on_connected(GObject* source, GAsyncResult* result, gpointer data);
  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data);
  static void on_notified(GObject* source, GAsyncResult* result, gpointer data);

  Libnotify lib_;
  Gio gio_;
  GMainContext* context_;
  bool owner_;  // of the main context
  gint priority_ = 0;
  std::vector<GPollFD> context_fds_;

  GDBusConnection* connection_ = nullptr;
  Step step_ = Step::kNone;
  std::uint64_t show_ = 0;               // the number of the last show started
  GCancellable* cancellable_ = nullptr;  // of the show in flight
  Clock::time_point deadline_;
  Wanted showing_;
  std::optional<Wanted> queued_;  // the report that came while a show was in flight
  int stop_fd_ = -1;
  bool stopped_ = false;  // an end signal came while a failure was said

  guint32 id_ = 0;               // the server's id of the last notification shown
  std::set<std::string> shown_;  // the names the last notification shown listed
  // The report of the last show, while it failed: it is not tried again.
  std::optional<ReportRows> failed_;
  bool failing_ = false;  // the show before the one in flight failed
  std::optional<LibnotifyBroken> broken_;
};

}  // namespace dovi
