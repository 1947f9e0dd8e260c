// The notify mode: the report as one desktop notification "Port Updates",
// through libnotify, loaded when the mode runs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "notify/libnotify.h"
#include "report/report.h"

namespace dovi {

/// A show's GError record, freed with g_error_free when it is let go.
using GErrorRecord = std::unique_ptr<GError, void (*)(GError*)>;

/// The notification could not be shown: main writes "Error: " and
/// `debug_form` (status 1), then lets `record` go, so the record outlives
/// the line that names its address. The record is empty when libnotify
/// could not be initialised.
struct NotifyError {
  std::string debug_form;
  GErrorRecord record{nullptr, nullptr};

  /// The debug form, which names the record by its address alone.
  const std::string& display_text() const { return debug_form; }
};

/// libnotify did not do what its interface promises (status 101): `what`
/// says what. `notification`, when it made one, is never released: main
/// keeps it referenced until the process ends.
struct LibnotifyBroken {
  std::string what;
  NotifyNotification* notification = nullptr;

  /// What libnotify did not do, as written on a line of its own.
  const std::string& display_text() const { return what; }
};

/// Why the notify mode did not succeed: the notification could not be
/// shown, or libnotify broke its interface.
using NotifyFailure = std::variant<NotifyError, LibnotifyBroken>;

/// Loads libnotify and initialises it as "dovi"; on failure its own line
/// ("Failed to initialize libnotify: …") is written here.
Result<Libnotify, NotifyError> start_libnotify();

/// Shows the report lines as one notification; the mode's own lines ("Failed
/// to …") are written to standard error here. When the server lists
/// "body-markup", "&", "<" and ">" are escaped; control characters always
/// show as "?".
[[nodiscard]] std::optional<NotifyFailure> notify_mode(const Report& report);

}  // namespace dovi
