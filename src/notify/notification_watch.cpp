#include "notify/notification_watch.h"

#include "notify/notification_sink.h"
#include "watch/watch_mode.h"

namespace dovi {

std::optional<NotificationWatchFailure> notification_watch(const ReportSources& sources,
                                                           const Libnotify& lib, const Gio& gio) {
  NotificationSink sink(lib, gio);
  std::optional<WatchFailure> failure = watch_mode(sources, sink);
  // A broken promise ends the mode, which then has no failure of its own.
  if (sink.broken()) return *sink.broken();
  if (failure) return std::move(*failure);
  return std::nullopt;
}

}  // namespace dovi
