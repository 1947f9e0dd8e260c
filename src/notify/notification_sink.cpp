#include "notify/notification_sink.h"

#include <algorithm>

#include "notify/notification_text.h"
#include "util/output.h"

namespace dovi {

NotificationSink::~NotificationSink() {
  if (broken_) return;  // nothing of libnotify's is touched again
  // Released before libnotify is shut down, as in the notify mode.
  if (notification_ != nullptr) lib_.g_object_unref(notification_);
  if (lib_.notify_is_initted()) lib_.notify_uninit();
}

SinkStep NotificationSink::publish(const Report& report, int /*stop_fd*/) {
  std::set<std::string> names;
  for (const ReportRow& row : report.rows) names.insert(row.name);
  const bool gained = std::any_of(names.begin(), names.end(), [this](const std::string& name) {
    return !shown_.contains(name);
  });
  if (!gained || report.rows == failed_) return WatchNext::kGoOn;
  const bool failing = failed_.has_value();
  failed_.reset();  // the copy is not held while the new one is shown
  if (show(report, failing)) {
    shown_ = std::move(names);
  } else {
    failed_ = report.rows;
  }
  return broken_ ? WatchNext::kEnd : WatchNext::kGoOn;
}

bool NotificationSink::show(const Report& report, bool failing) {
  if (!lib_.notify_is_initted()) {
    broken_ = LibnotifyBroken{"libnotify is not initialised before showing the notification"};
    return false;
  }
  const std::string body = notification_body(lib_, report);
  if (notification_ == nullptr) {
    NotifyNotification* created =
        lib_.notify_notification_new(kNotificationSummary, body.c_str(), nullptr);
    if (created == nullptr ||
        !lib_.g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(created),
                                         lib_.notify_notification_get_type())) {
      broken_ = LibnotifyBroken{"libnotify did not create a NotifyNotification", created};
      return false;
    }
    notification_ = created;
    lib_.notify_notification_set_timeout(notification_, kNotificationTimeoutMs);
  } else {
    // The same object keeps the id the server gave it, and its next show
    // asks the server to replace that notification.
    lib_.notify_notification_update(notification_, kNotificationSummary, body.c_str(), nullptr);
  }
  GError* error = nullptr;
  lib_.notify_notification_show(notification_, &error);
  if (error == nullptr) return true;
  if (!failing) write_stderr(show_failure_line(*error));
  lib_.g_error_free(error);
  return false;
}

}  // namespace dovi
