// `dovi watch --notify`: the watch mode into the desktop notification, and
// how it ended, libnotify's broken promise among the rest.
#pragma once

#include <optional>
#include <variant>

#include "notify/gio.h"
#include "notify/libnotify.h"
#include "notify/notify_mode.h"
#include "system_report/system_report.h"
#include "watch/watch_sink.h"

namespace dovi {

/// How a watch into the notification failed: the watch's own failure, or
/// libnotify did not do what it promises.
using NotificationWatchFailure = std::variant<WatchFailure, LibnotifyBroken>;

/// The watch mode on `sources` into a NotificationSink over `lib` (loaded
/// and initialised by start_libnotify) and `gio` (load_gio): nothing after
/// an end signal, else the failure that ended it.
[[nodiscard]] std::optional<NotificationWatchFailure> notification_watch(
    const ReportSources& sources, const Libnotify& lib, const Gio& gio);

}  // namespace dovi
