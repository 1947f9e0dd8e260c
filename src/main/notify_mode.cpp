#include "main/notify_mode.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "main/libnotify.h"
#include "main/report_table.h"
#include "util/output.h"
#include "util/text.h"

namespace dovi {
namespace {

constexpr const char* kAppName = "dovi";
constexpr const char* kSummary = "Port Updates";
constexpr gint kTimeoutMs = 5000;
constexpr std::string_view kInitFailure = "Failed to initialize libnotify";

NotifyFailure init_failure() {
  return {NotifyFailure::Kind::kError, "\"" + std::string(kInitFailure) + "\"", nullptr};
}

// A broken promise of libnotify's: no error value fits, so the run stops.
// The notification, if there is one, is not released: libnotify is in no
// state to be trusted with it, and an object of unknown kind cannot be. It
// stays referenced until the process has ended.
NotifyFailure broken_promise(std::string_view what, NotifyNotification* notification = nullptr) {
  return {NotifyFailure::Kind::kBrokenPromise, std::string(what),
          std::shared_ptr<void>(notification, [](NotifyNotification*) {})};
}

// The debug form of a show error: the record's address, none of its fields.
std::string gerror_debug_form(const GError* error) {
  char digits[2 * sizeof(std::uintptr_t)];
  const auto address = reinterpret_cast<std::uintptr_t>(error);
  const auto end = std::to_chars(digits, digits + sizeof digits, address, 16).ptr;
  return "GError(0x" + std::string(digits, end) + ")";
}

}  // namespace

std::optional<NotifyFailure> notify_mode(const Report& report) {
  const LibnotifyLoad loaded = load_libnotify();
  if (!loaded.functions) {
    write_stderr("Failed to initialize libnotify: " + loaded.error + "\n");
    return init_failure();
  }
  const Libnotify& lib = *loaded.functions;

  if (!lib.notify_init(kAppName)) {
    write_stderr("Failed to initialize libnotify: " + std::string(kInitFailure) + "\n");
    return init_failure();
  }

  // A NUL inside a line ends the body there: libnotify takes C strings.
  const std::string body = join_lines(report_lines(report));

  if (!lib.notify_is_initted()) {
    return broken_promise("libnotify is not initialised before creating the notification");
  }
  NotifyNotification* notification = lib.notify_notification_new(kSummary, body.c_str(), nullptr);
  if (notification == nullptr ||
      !lib.g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(notification),
                                      lib.notify_notification_get_type())) {
    return broken_promise("libnotify did not create a NotifyNotification", notification);
  }

  lib.notify_notification_set_timeout(notification, kTimeoutMs);

  if (!lib.notify_is_initted()) {
    return broken_promise("libnotify is not initialised before showing the notification",
                          notification);
  }
  GError* error = nullptr;
  lib.notify_notification_show(notification, &error);

  if (error != nullptr) {
    // The record is freed only after main has written the error's line.
    NotifyFailure failure{NotifyFailure::Kind::kError, gerror_debug_form(error),
                          std::shared_ptr<void>(error, lib.g_error_free)};
    // The message up to its first invalid UTF-8 sequence.
    const std::string_view message = valid_utf8_prefix(error->message != nullptr ? error->message : "");
    write_stderr("Failed to show notification: " + std::string(message) + "\n");
    lib.g_object_unref(notification);
    return failure;
  }

  // Released before libnotify is shut down: in the other order libnotify
  // has already dropped its signal handlers on the notification, and GLib
  // warns on standard error when the object disconnects them again.
  lib.g_object_unref(notification);
  if (!lib.notify_is_initted()) {
    return broken_promise("libnotify is not initialised before shutting it down");
  }
  lib.notify_uninit();
  return std::nullopt;
}

}  // namespace dovi
