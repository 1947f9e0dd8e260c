// The texts of the report's desktop notification, shared by the notify mode
// and the watch's notification: the body as the server takes it, and the
// line for a show that failed.
#pragma once

#include <string>
#include <string_view>

#include "main/libnotify.h"
#include "report/report.h"

namespace dovi {

/// The application name given to libnotify.
inline constexpr const char* kNotificationAppName = "dovi";

/// The summary of every notification.
inline constexpr const char* kNotificationSummary = "Port Updates";

/// How long a notification stays, in milliseconds.
inline constexpr gint kNotificationTimeoutMs = 5000;

/// The capability a server lists when it renders markup in the body.
inline constexpr const char* kBodyMarkupCapability = "body-markup";

/// The report lines joined by line feeds, control characters shown as "?"
/// (a NUL would end the C string).
std::string notification_text(const Report& report);

/// `text` as a server takes it: with "&", "<" and ">" escaped when it
/// renders markup (`markup`).
std::string notification_body(std::string text, bool markup);

/// notification_text as the server takes it, which libnotify is asked for
/// (notify_get_server_caps).
std::string notification_body(const Libnotify& lib, const Report& report);

/// "Failed to show notification: ", `message` up to its first invalid
/// UTF-8 sequence, and a line feed.
std::string show_failure_line(std::string_view message);

/// show_failure_line of the error's message.
std::string show_failure_line(const GError& error);

}  // namespace dovi
