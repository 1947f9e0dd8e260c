#include "notify/notify_mode.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "notify/notification_text.h"
#include "util/output.h"

namespace dovi {
namespace {

constexpr std::string_view kInitFailure = "Failed to initialize libnotify";

// The debug form of a show error: the record's address, none of its fields.
std::string gerror_debug_form(const GError* error) {
  char digits[2 * sizeof(std::uintptr_t)];
  const auto address = reinterpret_cast<std::uintptr_t>(error);
  const auto end = std::to_chars(digits, digits + sizeof digits, address, 16).ptr;
  return "GError(0x" + std::string(digits, end) + ")";
}

NotifyError init_failure(std::string_view why) {
  write_stderr("Failed to initialize libnotify: " + std::string(why) + "\n");
  return {"\"" + std::string(kInitFailure) + "\"", {nullptr, nullptr}};
}

}  // namespace

Result<Libnotify, NotifyError> start_libnotify() {
  Result<Libnotify, LibnotifyLoadError> loaded = load_libnotify();
  if (!loaded) return init_failure(loaded.error().display_text());
  if (!loaded.value().notify_init(kNotificationAppName)) return init_failure(kInitFailure);
  return std::move(loaded).value();
}

std::optional<NotifyFailure> notify_mode(const Report& report) {
  Result<Libnotify, NotifyError> started = start_libnotify();
  if (!started) return std::move(started).error();
  const Libnotify& lib = started.value();
  if (!lib.notify_is_initted()) {
    return LibnotifyBroken{"libnotify is not initialised before creating the notification"};
  }
  const std::string body = notification_body(lib, report);

  // A broken promise leaves the notification referenced: libnotify is in no
  // state to be trusted with it, and an object of unknown kind cannot be.
  NotifyNotification* notification =
      lib.notify_notification_new(kNotificationSummary, body.c_str(), nullptr);
  if (notification == nullptr ||
      !lib.g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(notification),
                                      lib.notify_notification_get_type())) {
    return LibnotifyBroken{"libnotify did not create a NotifyNotification", notification};
  }
  lib.notify_notification_set_timeout(notification, kNotificationTimeoutMs);
  if (!lib.notify_is_initted()) {
    return LibnotifyBroken{"libnotify is not initialised before showing the notification",
                           notification};
  }
  GError* error = nullptr;
  lib.notify_notification_show(notification, &error);
  if (error != nullptr) {
    // The record is freed only after main has written the error's line.
    NotifyError failure{gerror_debug_form(error), {error, lib.g_error_free}};
    write_stderr(show_failure_line(*error));
    lib.g_object_unref(notification);
    return failure;
  }
  // Released before libnotify is shut down: in the other order libnotify
  // has already dropped its signal handlers on the notification, and GLib
  // warns on standard error when the object disconnects them again.
  lib.g_object_unref(notification);
  if (!lib.notify_is_initted()) {
    return LibnotifyBroken{"libnotify is not initialised before shutting it down"};
  }
  lib.notify_uninit();
  return std::nullopt;
}

}  // namespace dovi
