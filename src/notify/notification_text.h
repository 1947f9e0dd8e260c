// The texts of the report's desktop notification, shared by the notify mode
// and the watch's notification: the body as the server takes it, and the
// line for a show that failed.
#pragma once

#include <string>

#include "notify/libnotify.h"
#include "report/report.h"

namespace dovi {

/// The application name given to libnotify.
inline constexpr const char* kNotificationAppName = "dovi";

/// The summary of every notification.
inline constexpr const char* kNotificationSummary = "Port Updates";

/// How long a notification stays, in milliseconds.
inline constexpr gint kNotificationTimeoutMs = 5000;

/// The report lines joined by line feeds, control characters shown as "?"
/// (a NUL would end the C string); with "&", "<" and ">" escaped when the
/// server lists "body-markup" among its capabilities, which it is asked for.
std::string notification_body(const Libnotify& lib, const Report& report);

/// "Failed to show notification: ", the error's message up to its first
/// invalid UTF-8 sequence, and a line feed.
std::string show_failure_line(const GError& error);

}  // namespace dovi
