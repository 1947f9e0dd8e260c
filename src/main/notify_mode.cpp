#include "main/notify_mode.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "format/markup.h"
#include "format/report_table.h"
#include "util/output.h"
#include "util/text.h"

namespace dovi {
namespace {

constexpr const char* kAppName = "dovi";
constexpr const char* kSummary = "Port Updates";
constexpr gint kTimeoutMs = 5000;
constexpr std::string_view kInitFailure = "Failed to initialize libnotify";

NotifyError init_failure(std::string_view why) {
  write_stderr("Failed to initialize libnotify: " + std::string(why) + "\n");
  return {"\"" + std::string(kInitFailure) + "\"", {nullptr, nullptr}};
}

// The debug form of a show error: the record's address, none of its fields.
std::string gerror_debug_form(const GError* error) {
  char digits[2 * sizeof(std::uintptr_t)];
  const auto address = reinterpret_cast<std::uintptr_t>(error);
  const auto end = std::to_chars(digits, digits + sizeof digits, address, 16).ptr;
  return "GError(0x" + std::string(digits, end) + ")";
}

void ignore_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Whether the server renders markup in the body. The list and its strings
// are the caller's to free, with g_free and g_list_free. Without a server
// to ask, libnotify warns on standard error; that warning is kept back, as
// the show that follows reports the failure in the mode's own words.
bool server_takes_body_markup(const Libnotify& lib) {
  const guint handler = lib.g_log_set_handler("libnotify", G_LOG_LEVEL_WARNING, ignore_message, nullptr);
  GList* caps = lib.notify_get_server_caps();
  lib.g_log_remove_handler("libnotify", handler);
  bool markup = false;
  for (GList* cap = caps; cap != nullptr; cap = cap->next) {
    if (cap->data != nullptr && std::strcmp(static_cast<const char*>(cap->data), "body-markup") == 0)
      markup = true;
    lib.g_free(cap->data);
  }
  lib.g_list_free(caps);
  return markup;
}

}  // namespace

std::optional<NotifyFailure> notify_mode(const Report& report) {
  const Result<Libnotify, LibnotifyLoadError> loaded = load_libnotify();
  if (!loaded) return init_failure(loaded.error().message);
  const Libnotify& lib = loaded.value();
  if (!lib.notify_init(kAppName)) return init_failure(kInitFailure);
  if (!lib.notify_is_initted()) {
    return LibnotifyBroken{"libnotify is not initialised before creating the notification"};
  }
  // A NUL would end the C string, so control characters are shown as "?".
  std::string body = join_lines(report_lines_controls_replaced(report));
  if (server_takes_body_markup(lib)) body = escape_markup(body);

  // A broken promise leaves the notification referenced: libnotify is in no
  // state to be trusted with it, and an object of unknown kind cannot be.
  NotifyNotification* notification = lib.notify_notification_new(kSummary, body.c_str(), nullptr);
  if (notification == nullptr ||
      !lib.g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(notification),
                                      lib.notify_notification_get_type())) {
    return LibnotifyBroken{"libnotify did not create a NotifyNotification", notification};
  }
  lib.notify_notification_set_timeout(notification, kTimeoutMs);
  if (!lib.notify_is_initted()) {
    return LibnotifyBroken{"libnotify is not initialised before showing the notification",
                           notification};
  }
  GError* error = nullptr;
  lib.notify_notification_show(notification, &error);
  if (error != nullptr) {
    // The record is freed only after main has written the error's line.
    NotifyError failure{gerror_debug_form(error), {error, lib.g_error_free}};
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
    return LibnotifyBroken{"libnotify is not initialised before shutting it down"};
  }
  lib.notify_uninit();
  return std::nullopt;
}

}  // namespace dovi
