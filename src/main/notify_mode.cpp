#include "main/notify_mode.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "main/libnotify.h"
#include "util/output.h"
#include "util/text.h"

namespace dovi {
namespace {

constexpr const char* kAppName = "dovi";
constexpr const char* kSummary = "Port Updates";
constexpr gint kTimeoutMs = 5000;
constexpr std::string_view kInitFailure = "Failed to initialize libnotify";

// A broken promise of libnotify's: no error value fits, so the process ends.
[[noreturn]] void stop(std::string_view message) {
  write_stderr(std::string(message) + "\n");
  std::exit(101);
}

class InitError final : public RunError {
 public:
  static std::string_view message() { return kInitFailure; }
  std::string debug_form() const override {
    return "\"" + std::string(message()) + "\"";
  }
};

// Owns the GError record that the show reported and frees it when the
// error value is destroyed, after the process has written it out.
class ShowError final : public RunError {
 public:
  ShowError(GError* error, decltype(&::g_error_free) error_free)
      : error_(error), error_free_(error_free) {}
  ShowError(const ShowError&) = delete;
  ShowError& operator=(const ShowError&) = delete;
  ~ShowError() override { error_free_(error_); }

  /// The record's message up to its first invalid UTF-8 sequence.
  std::string_view message() const {
    const char* text = error_->message != nullptr ? error_->message : "";
    return valid_utf8_prefix(text);
  }

  /// The handle and the record's address; none of the record's fields.
  std::string debug_form() const override {
    char digits[2 * sizeof(std::uintptr_t)];
    const auto address = reinterpret_cast<std::uintptr_t>(error_);
    const auto end = std::to_chars(digits, digits + sizeof digits, address, 16).ptr;
    return "GError(0x" + std::string(digits, end) + ")";
  }

 private:
  GError* error_;
  decltype(&::g_error_free) error_free_;
};

std::string join_lines(const std::vector<std::string>& lines) {
  std::string body;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) {
      body += '\n';
    }
    body += lines[i];
  }
  return body;
}

}  // namespace

RunResult notify_mode(std::vector<std::string> report_lines) {
  const LibnotifyLoad loaded = load_libnotify();
  if (!loaded.functions) {
    write_stderr("Failed to initialize libnotify: " + loaded.error + "\n");
    return std::make_unique<InitError>();
  }
  const Libnotify& lib = *loaded.functions;

  if (!lib.notify_init(kAppName)) {
    write_stderr("Failed to initialize libnotify: " + std::string(InitError::message()) + "\n");
    return std::make_unique<InitError>();
  }

  // A NUL inside a line ends the body there: libnotify takes C strings.
  const std::string body = join_lines(report_lines);

  if (!lib.notify_is_initted()) {
    stop("libnotify is not initialised before creating the notification");
  }
  NotifyNotification* notification = lib.notify_notification_new(kSummary, body.c_str(), nullptr);
  if (notification == nullptr ||
      !lib.g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(notification),
                                      lib.notify_notification_get_type())) {
    stop("libnotify did not create a NotifyNotification");
  }

  lib.notify_notification_set_timeout(notification, kTimeoutMs);

  if (!lib.notify_is_initted()) {
    stop("libnotify is not initialised before showing the notification");
  }
  GError* error = nullptr;
  lib.notify_notification_show(notification, &error);

  if (error != nullptr) {
    auto show_error = std::make_unique<ShowError>(error, lib.g_error_free);
    write_stderr("Failed to show notification: " + std::string(show_error->message()) + "\n");
    lib.g_object_unref(notification);
    return show_error;
  }

  // Released before libnotify is shut down: in the other order libnotify
  // has already dropped its signal handlers on the notification, and GLib
  // warns on standard error when the object disconnects them again.
  lib.g_object_unref(notification);
  if (!lib.notify_is_initted()) {
    stop("libnotify is not initialised before shutting it down");
  }
  lib.notify_uninit();
  return nullptr;
}

}  // namespace dovi
