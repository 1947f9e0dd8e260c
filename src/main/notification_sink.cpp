/*
 * Shows reports as desktop notifications through asynchronous D-Bus calls, run on GLib's default
 * main context from the watch's own poll loop. publish hands a report to consider, which decides
 * whether to show it; a show then goes from start through connecting, asking capabilities and
 * notifying to finish, each callback starting the next step. step_ tells what is in flight, show_
 * numbers the shows so that late answers are recognised, and a report arriving meanwhile waits in
 * queued_. Each poll needs add_waits before it and take_waits after it, or no callback runs.
 */
#include "main/notification_sink.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "main/notification_text.h"
#include "util/output.h"
#include "util/text.h"

namespace dovi {
namespace {

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";

// GLib's own text for a call that got no answer in time.
constexpr const char* kTimedOut = "Timeout was reached";

// A type string as GLib's own G_VARIANT_TYPE_* constants give it.
const GVariantType* variant_type(const char* type) {
  return reinterpret_cast<const GVariantType*>(type);
}

// The earlier of two poll() timeouts, -1 being none.
int earlier(int a, int b) {
  // A plain minimum would let -1 win and wait without limit: earlier(-1, 300) must be 300.
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

}  // namespace

// If another thread owns the default context, owner_ is false: add_waits and take_waits then leave
// the context alone, and a show can end only by its deadline.
NotificationSink::NotificationSink(const Libnotify& lib, const Gio& gio)
    : lib_(lib),
      gio_(gio),
      context_(gio.g_main_context_default()),
      owner_(gio.g_main_context_acquire(context_) != 0) {
  // GIO makes a connection on a thread of its pool; none is kept waiting
  // once done, so that none wakes up later, while the watch is idle, to end.
  gio_.g_thread_pool_set_max_unused_threads(0);
}

NotificationSink::~NotificationSink() {
  // An answer still to come is never dispatched: the context is not run
  // again, and the process ends.
  if (cancellable_ != nullptr) {
    gio_.g_cancellable_cancel(cancellable_);
    gio_.g_object_unref(cancellable_);
  }
  if (connection_ != nullptr) gio_.g_object_unref(connection_);
  if (owner_) gio_.g_main_context_release(context_);
  if (broken_) return;  // nothing of libnotify's is touched again
  if (lib_.notify_is_initted()) lib_.notify_uninit();
}

// The watch ends for two reasons: libnotify was found uninitialised, or a stop came while a
// failure line was being written.
std::optional<WatchEnd> NotificationSink::end() const {
  if (broken_ || stopped_) return WatchEnd{};
  return std::nullopt;
}

std::optional<WatchEnd> NotificationSink::publish(const Report& report, int stop_fd) {
  stop_fd_ = stop_fd;
  Wanted wanted{{}, report.rows, notification_text(report)};
  for (const ReportRow& row : report.rows) wanted.names.insert(row.name);
  // The show in flight ends first; the latest report is considered then.
  if (step_ != Step::kNone) {
    // This replaces a report already waiting, so only the latest one is considered when the show
    // ends.
    queued_ = std::move(wanted);
    return std::nullopt;
  }
  consider(std::move(wanted));
  return end();
}

// Starts a show only if the report has a name that shown_ lacks. With a and b shown, a report of a
// alone, or of both with new versions, starts nothing; one of a and c does. Rows equal to those of
// the last failed show are not tried again.
void NotificationSink::consider(Wanted wanted) {
  const bool gained =
      std::any_of(wanted.names.begin(), wanted.names.end(),
                  [this](const std::string& name) { return !shown_.contains(name); });
  if (!gained || wanted.rows == failed_) return;
  // Remembers that the show before this one failed, so that finish writes one line for a run of
  // failures, not one for each.
  failing_ = failed_.has_value();
  failed_.reset();  // the copy is not held while the new one is shown
  start(std::move(wanted));
}

void NotificationSink::start(Wanted wanted) {
  if (!lib_.notify_is_initted()) {
    broken_ = LibnotifyBroken{"libnotify is not initialised before showing the notification"};
    return;
  }
  showing_ = std::move(wanted);
  ++show_;
  // One deadline covers the whole show: connecting, capabilities and notifying share the time, and
  // each call gets what is left.
  deadline_ = Clock::now() + kShowTimeout;
  cancellable_ = gio_.g_cancellable_new();
  // A connection the bus closed (it restarted, say) is not used again.
  if (connection_ != nullptr && gio_.g_dbus_connection_is_closed(connection_)) {
    gio_.g_object_unref(connection_);
    connection_ = nullptr;
  }
  if (connection_ != nullptr) {
    ask_capabilities();
    return;
  }
  GError* error = nullptr;
  gchar* address = gio_.g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    const std::string message = error != nullptr ? error->message : "";
    if (error != nullptr) gio_.g_error_free(error);
    finish(message);
    return;
  }
  step_ = Step::kConnecting;
  // This opens a private connection. The shared one of g_bus_get has exit-on-close set, which
  // would end the process when the bus goes away. The Call from new_call is freed by the callback,
  // through current.
  gio_.g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable_, on_connected, new_call());
  gio_.g_free(address);
}

void NotificationSink::ask_capabilities() {
  step_ = Step::kAskingCapabilities;
  gio_.g_dbus_connection_call(connection_, kServiceName, kServicePath, kServiceName,
                              "GetCapabilities", nullptr, variant_type("(as)"),
                              G_DBUS_CALL_FLAGS_NONE, milliseconds_left(), cancellable_,
                              on_capabilities, new_call());
}

void NotificationSink::notify(bool markup) {
  step_ = Step::kNotifying;
  // Only the text is moved out; the names and rows stay in showing_ for finish.
  std::string body = notification_body(std::move(showing_.text), markup);
  body.resize(valid_utf8_prefix(body).size());  // GLib takes no other string
  // As libnotify sends it: no icon, no actions, the sender's pid as a hint.
  GVariant* parameters = gio_.g_variant_new_parsed(
      "(%s, %u, '', %s, %s, @as [], {'sender-pid': <%x>}, %i)", kNotificationAppName, id_,
      kNotificationSummary, body.c_str(), static_cast<gint64>(::getpid()), kNotificationTimeoutMs);
  // The call takes over the floating reference of parameters, so there is no unref here.
  gio_.g_dbus_connection_call(connection_, kServiceName, kServicePath, kServiceName, "Notify",
                              parameters, variant_type("(u)"), G_DBUS_CALL_FLAGS_NONE,
                              milliseconds_left(), cancellable_, on_notified, new_call());
}

// Ends the show; no message means success. The state is cleared and showing_ emptied first,
// because the consider at the end may start the next show, which sets them again. A failure leaves
// shown_ as it was, so its names still count as gained at the next change.
void NotificationSink::finish(const std::optional<std::string>& message) {
  step_ = Step::kNone;
  if (cancellable_ != nullptr) {
    gio_.g_object_unref(cancellable_);
    cancellable_ = nullptr;
  }
  Wanted shown = std::move(showing_);
  showing_ = Wanted{};
  if (!message) {
    shown_ = std::move(shown.names);
  } else {
    if (!failing_ &&
        write_all_polled(STDERR_FILENO, show_failure_line(*message), stop_fd_).stopped) {
      stopped_ = true;
    }
    failed_ = std::move(shown.rows);
  }
  if (queued_ && !end()) {
    Wanted next = std::move(*queued_);
    // Emptied before consider, since a show that fails at once comes back into finish.
    queued_.reset();
    consider(std::move(next));
  }
}

// Takes ownership of the call and frees it, so a callback must ask exactly once and not touch the
// call afterwards. If show 3 times out, show_ moves to 4, and an answer still carrying 3 is
// dropped.
bool NotificationSink::current(Call* call) const {
  const std::unique_ptr<Call> owned(call);
  return owned->show == show_ && step_ != Step::kNone;
}

// Rounds up, so that 0.2 ms left gives 1 and poll does not wake just before the deadline. The
// lower bound of 1 also keeps a passed deadline from giving a negative timeout, which would mean
// no limit to poll and the default to GDBus.
int NotificationSink::milliseconds_left() const {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, kShowTimeout.count()));
}

void NotificationSink::on_connected(GObject* /*source*/, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  NotificationSink& sink = *call->sink;
  GError* error = nullptr;
  // The result is collected even for a show that is over, since a late connection has to be
  // released.
  GDBusConnection* connection = sink.gio_.g_dbus_connection_new_for_address_finish(result, &error);
  if (!sink.current(call)) {
    if (connection != nullptr) sink.gio_.g_object_unref(connection);
    if (error != nullptr) sink.gio_.g_error_free(error);
    return;
  }
  if (connection == nullptr) {
    const std::string message = error != nullptr ? error->message : "";
    if (error != nullptr) sink.gio_.g_error_free(error);
    sink.finish(message);
    return;
  }
  sink.connection_ = connection;
  sink.ask_capabilities();
}

// Gives nullopt for an answer to an older show, with its reply already released. Otherwise the
// caller owns the reply and must unref it. The call is freed either way.
std::optional<NotificationSink::Answer> NotificationSink::answer(Call* call, GObject* source,
                                                                 GAsyncResult* result) {
  GError* error = nullptr;
  GVariant* reply = gio_.g_dbus_connection_call_finish(reinterpret_cast<GDBusConnection*>(source),
                                                       result, &error);
  std::optional<std::string> message;
  if (error != nullptr) {
    message = error->message != nullptr ? error->message : "";
    gio_.g_error_free(error);
  }
  if (!current(call)) {
    if (reply != nullptr) gio_.g_variant_unref(reply);
    return std::nullopt;
  }
  return Answer{reply, std::move(message)};
}

void NotificationSink::on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  NotificationSink& sink = *call->sink;
  const std::optional<Answer> answer = sink.answer(call, source, result);
  if (!answer) return;
  bool markup = false;
  if (answer->reply != nullptr) {
    GVariant* list = sink.gio_.g_variant_get_child_value(answer->reply, 0);
    gsize count = 0;
    // The array is newly allocated but its strings belong to list, so they are compared before
    // list is released and only the array is freed.
    const gchar** names = sink.gio_.g_variant_get_strv(list, &count);
    for (gsize i = 0; i < count; ++i)
      if (std::strcmp(names[i], kBodyMarkupCapability) == 0) markup = true;
    sink.gio_.g_free(static_cast<gpointer>(names));
    sink.gio_.g_variant_unref(list);
    sink.gio_.g_variant_unref(answer->reply);
  }
  // A server that cannot list its capabilities may still show; the show's
  // own failure is the one said. Only the time it took is not given again.
  if (answer->error && Clock::now() >= sink.deadline_) {
    sink.finish(answer->error);
    return;
  }
  sink.notify(markup);
}

void NotificationSink::on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<Call*>(data);
  NotificationSink& sink = *call->sink;
  const std::optional<Answer> answer = sink.answer(call, source, result);
  if (!answer) return;
  if (answer->reply == nullptr) {
    sink.finish(answer->error.value_or(""));
    return;
  }
  // The reply is a tuple with the notification's id. The next Notify sends it back, so that the
  // server replaces this notification instead of adding another.
  GVariant* id = sink.gio_.g_variant_get_child_value(answer->reply, 0);
  sink.id_ = sink.gio_.g_variant_get_uint32(id);
  sink.gio_.g_variant_unref(id);
  sink.gio_.g_variant_unref(answer->reply);
  sink.finish(std::nullopt);
}

void NotificationSink::add_waits(std::vector<pollfd>& fds, int& timeout_ms) {
  if (step_ != Step::kNone) timeout_ms = earlier(timeout_ms, milliseconds_left());
  if (!owner_) return;
  gio_.g_main_context_prepare(context_, &priority_);
  gint context_timeout = -1;
  // The query returns how many descriptors it needs, which may exceed the room given: with room
  // for 2 and 3 needed, the array grows to 3 and the query is repeated.
  for (;;) {
    const gint needed =
        gio_.g_main_context_query(context_, priority_, &context_timeout, context_fds_.data(),
                                  static_cast<gint>(context_fds_.size()));
    if (static_cast<std::size_t>(needed) <= context_fds_.size()) {
      context_fds_.resize(static_cast<std::size_t>(needed));
      break;
    }
    context_fds_.resize(static_cast<std::size_t>(needed));
  }
  // take_waits copies the results back by position, so it must be given these entries in this
  // order.
  for (const GPollFD& fd : context_fds_) {
    fds.push_back({fd.fd, static_cast<short>(fd.events), 0});
  }
  timeout_ms = earlier(timeout_ms, context_timeout);
}

std::optional<WatchEnd> NotificationSink::take_waits(std::span<const pollfd> fds, int stop_fd) {
  stop_fd_ = stop_fd;
  if (owner_) {
    for (std::size_t i = 0; i < context_fds_.size() && i < fds.size(); ++i)
      context_fds_[i].revents = static_cast<gushort>(fds[i].revents);
    // The callbacks run inside this dispatch, on the watch's thread. The deadline is looked at
    // only afterwards, so an answer that arrived just in time still counts.
    if (gio_.g_main_context_check(context_, priority_, context_fds_.data(),
                                  static_cast<gint>(context_fds_.size()))) {
      gio_.g_main_context_dispatch(context_);
    }
  }
  // The server, or the bus, did not answer in time: the answer that may
  // still come is dropped, and the next change tries again.
  if (step_ != Step::kNone && Clock::now() >= deadline_) {
    // Cancelling does not run the callback here; it comes in a later dispatch, where current finds
    // the old number and only cleans up. finish may already have started the queued report by
    // then.
    gio_.g_cancellable_cancel(cancellable_);
    ++show_;
    finish(std::string(kTimedOut));
  }
  return end();
}

}  // namespace dovi
