// The watch mode's desktop notification: "Port Updates" with the report as
// the notify mode shows it, at the start when the report lists a package,
// then again, in place of the last one on screen, each time the report
// gains a package that the last notification shown did not list. A show
// that fails is said once on standard error; the show is tried again at
// the next change of the report that would show one, so that a service
// started later is used.
//
// Calls: libnotify's, once initialised; one notification object for the
// whole run, updated for each show, so that the server replaces it.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "notify/libnotify.h"
#include "notify/notify_mode.h"
#include "watch/watch_sink.h"

namespace dovi {

class NotificationSink final : public WatchSink {
 public:
  /// `lib` is loaded and initialised (start_libnotify).
  explicit NotificationSink(const Libnotify& lib) : lib_(lib) {}
  /// Releases the notification, then shuts libnotify down, unless libnotify
  /// broke a promise.
  ~NotificationSink() override;
  NotificationSink(const NotificationSink&) = delete;
  NotificationSink& operator=(const NotificationSink&) = delete;

  int reader_fd() const override { return -1; }
  /// Ends the mode only when libnotify breaks a promise (broken()).
  SinkStep publish(const Report& report, int stop_fd) override;

  /// What libnotify did wrong, once it did; the mode then ended.
  const std::optional<LibnotifyBroken>& broken() const { return broken_; }

 private:
  // Shows the report: whether it was shown. Its failure is written unless
  // the last show `failing` failed too; `broken_` is set when libnotify did
  // not do what it promises.
  bool show(const Report& report, bool failing);

  Libnotify lib_;
  NotifyNotification* notification_ = nullptr;
  std::set<std::string> shown_;  // the names the last notification shown listed
  // The report of the last show, while it failed: it is not tried again.
  std::optional<ReportRows> failed_;
  std::optional<LibnotifyBroken> broken_;
};

}  // namespace dovi
