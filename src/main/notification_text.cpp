#include "main/notification_text.h"

#include <cstring>

#include "format/markup.h"
#include "format/report_table.h"
#include "util/text.h"

namespace dovi {
namespace {

void ignore_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Whether the server renders markup in the body. The list and its strings
// are the caller's to free, with g_free and g_list_free. Without a server
// to ask, libnotify warns on standard error; that warning is kept back, as
// the show that follows reports the failure in the mode's own words.
bool server_takes_body_markup(const Libnotify& lib) {
  const guint handler =
      lib.g_log_set_handler("libnotify", G_LOG_LEVEL_WARNING, ignore_message, nullptr);
  GList* caps = lib.notify_get_server_caps();
  lib.g_log_remove_handler("libnotify", handler);
  bool markup = false;
  for (GList* cap = caps; cap != nullptr; cap = cap->next) {
    if (cap->data != nullptr &&
        std::strcmp(static_cast<const char*>(cap->data), kBodyMarkupCapability) == 0)
      markup = true;
    lib.g_free(cap->data);
  }
  lib.g_list_free(caps);
  return markup;
}

}  // namespace

std::string notification_text(const Report& report) {
  return join_lines(report_lines_controls_replaced(report));
}

std::string notification_body(std::string text, bool markup) {
  if (markup) return escape_markup(text);
  return text;
}

std::string notification_body(const Libnotify& lib, const Report& report) {
  return notification_body(notification_text(report), server_takes_body_markup(lib));
}

std::string show_failure_line(std::string_view message) {
  return "Failed to show notification: " + std::string(valid_utf8_prefix(message)) + "\n";
}

std::string show_failure_line(const GError& error) {
  return show_failure_line(error.message != nullptr ? error.message : "");
}

}  // namespace dovi
