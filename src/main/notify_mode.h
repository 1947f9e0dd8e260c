// The notify mode: the report as one desktop notification "Port Updates".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "report/report.h"

namespace dovi {

/// How the notify mode failed, for main to finish the run.
struct NotifyFailure {
  enum class Kind {
    kError,          ///< libnotify could not be set up or the notification not shown
    kBrokenPromise,  ///< libnotify did not do what its interface promises
  };
  Kind kind;
  /// kError: the error's debug form, for main's "Error: " line; kBrokenPromise:
  /// the line that says what libnotify failed to do.
  std::string text;
  /// kError: what the error owns (the show's GError record), released after
  /// main has written its line. kBrokenPromise: the notification, kept
  /// referenced and never released, so the process must end while it is held.
  std::shared_ptr<void> owned;
};

/// Shows the report lines as one notification; nothing on success. The
/// mode's own messages ("Failed to …") are written to standard error here.
std::optional<NotifyFailure> notify_mode(const Report& report);

}  // namespace dovi
