// libnotify, opened at run time. Linking it would pull GLib, GObject, GIO
// and gdk-pixbuf into every start of the tool, and the print mode, run from
// status bars every few seconds, needs none of them.
//
// The few types and functions used are declared here as libnotify.so.4
// (0.7 and later) and GLib/GObject define them, so that building dovi needs
// neither's headers. The test build checks each against the real headers
// (tests/notify/libnotify_declarations_check.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/result.h"

extern "C" {
typedef char gchar;
typedef int gint;
typedef gint gboolean;
typedef void* gpointer;
typedef std::size_t gsize;
typedef gsize GType;
typedef unsigned int guint;
typedef std::uint32_t GQuark;
typedef struct _GError GError;
typedef struct _GList GList;
typedef struct _GTypeInstance GTypeInstance;
typedef struct _NotifyNotification NotifyNotification;

// GLib's log levels; the mode names only G_LOG_LEVEL_WARNING.
#ifndef DOVI_LIBNOTIFY_DECLARATIONS_CHECK
typedef enum { G_LOG_LEVEL_WARNING = 1 << 4 } GLogLevelFlags;
#endif
typedef void (*GLogFunc)(const gchar* log_domain, GLogLevelFlags log_level, const gchar* message,
                         gpointer user_data);
}

// GLib's error record; the mode reads its message.
#define DOVI_GERROR_FIELDS \
  GQuark domain;           \
  gint code;               \
  gchar* message;

// GLib's doubly linked list, which holds the server's capabilities.
#define DOVI_GLIST_FIELDS \
  gpointer data;          \
  GList* next;            \
  GList* prev;

// The functions, as X(return type, name, parameters). The GLib and GObject
// ones resolve through the libnotify handle, which brings those libraries in.
// The parameter lists stay written as C declarations.
// clang-format off
#define DOVI_LIBNOTIFY_FUNCTIONS(X)                                                                \
  X(gboolean, notify_init, (const char* app_name))                                                 \
  X(gboolean, notify_is_initted, (void))                                                           \
  X(NotifyNotification*, notify_notification_new,                                                  \
    (const char* summary, const char* body, const char* icon))                                     \
  X(GType, notify_notification_get_type, (void))                                                   \
  X(void, notify_notification_set_timeout, (NotifyNotification* notification, gint timeout))       \
  X(gboolean, notify_notification_update,                                                          \
    (NotifyNotification* notification, const char* summary, const char* body, const char* icon))   \
  X(gboolean, notify_notification_show, (NotifyNotification* notification, GError** error))        \
  X(void, notify_uninit, (void))                                                                   \
  X(GList*, notify_get_server_caps, (void))                                                        \
  X(gboolean, g_type_check_instance_is_a, (GTypeInstance* instance, GType iface_type))             \
  X(void, g_object_unref, (gpointer object))                                                       \
  X(void, g_error_free, (GError* error))                                                           \
  X(void, g_free, (gpointer mem))                                                                  \
  X(void, g_list_free, (GList* list))                                                              \
  X(guint, g_log_set_handler,                                                                      \
    (const gchar* log_domain, GLogLevelFlags log_levels, GLogFunc log_func, gpointer user_data))   \
  X(void, g_log_remove_handler, (const gchar* log_domain, guint handler_id))
// clang-format on

// The check includes the real headers instead, which define these.
#ifndef DOVI_LIBNOTIFY_DECLARATIONS_CHECK
struct _GError {
  DOVI_GERROR_FIELDS
};
struct _GList {
  DOVI_GLIST_FIELDS
};
#define DOVI_DECLARE(ret, name, params) ret name params;
extern "C" {
DOVI_LIBNOTIFY_FUNCTIONS(DOVI_DECLARE)
}
#undef DOVI_DECLARE
#endif

namespace dovi {

/// The functions the notify mode calls, resolved from the library.
struct Libnotify {
#define DOVI_MEMBER(ret, name, params) ret(*name) params;
  DOVI_LIBNOTIFY_FUNCTIONS(DOVI_MEMBER)
#undef DOVI_MEMBER
};

/// Why the library could not be used: the dynamic loader's message saying
/// what could not be loaded or resolved.
struct LibnotifyLoadError {
  std::string message;

  /// The loader's message as it gave it.
  const std::string& display_text() const { return message; }
};

/// Loads "libnotify.so.4" and resolves every function. It stays loaded for
/// the rest of the process: GLib is not made to be unloaded, and a show error
/// frees its record after the mode has returned.
Result<Libnotify, LibnotifyLoadError> load_libnotify();

}  // namespace dovi
