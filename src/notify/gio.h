// GIO's D-Bus client and GLib's main context, opened at run time for the
// watch's notification, whose calls are asynchronous so that none holds the
// watch; the watch's loop polls the main context's descriptors.
//
// Declared as in libnotify.h, on its GLib types, so that building dovi needs
// no GLib headers; the test build checks every declaration against the real
// headers (tests/notify/libnotify_declarations_check.cpp).
#pragma once

#include "notify/libnotify.h"
#include "util/result.h"

extern "C" {
typedef unsigned short gushort;
typedef std::int64_t gint64;
typedef std::uint32_t guint32;
typedef struct _GMainContext GMainContext;
typedef struct _GPollFD GPollFD;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;
typedef struct _GCancellable GCancellable;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusAuthObserver GDBusAuthObserver;
typedef struct _GVariant GVariant;
typedef struct _GVariantType GVariantType;
typedef void (*GAsyncReadyCallback)(GObject* source_object, GAsyncResult* res, gpointer user_data);

// The values of GIO's enumerations that the watch names.
#ifndef DOVI_LIBNOTIFY_DECLARATIONS_CHECK
typedef enum { G_BUS_TYPE_SESSION = 2 } GBusType;
typedef enum {
  G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT = 1 << 0,
  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION = 1 << 3
} GDBusConnectionFlags;
typedef enum { G_DBUS_CALL_FLAGS_NONE = 0 } GDBusCallFlags;
#endif
}

// GLib's descriptor to poll, laid out as struct pollfd on Unix.
#define DOVI_GPOLLFD_FIELDS \
  gint fd;                  \
  gushort events;           \
  gushort revents;

// clang-format off
#define DOVI_GIO_FUNCTIONS(X)                                                                      \
  X(GMainContext*, g_main_context_default, (void))                                                 \
  X(gboolean, g_main_context_acquire, (GMainContext* context))                                     \
  X(void, g_main_context_release, (GMainContext* context))                                         \
  X(gboolean, g_main_context_prepare, (GMainContext* context, gint* priority))                     \
  X(gint, g_main_context_query,                                                                    \
    (GMainContext* context, gint max_priority, gint* timeout_, GPollFD* fds, gint n_fds))          \
  X(gboolean, g_main_context_check,                                                                \
    (GMainContext* context, gint max_priority, GPollFD* fds, gint n_fds))                          \
  X(void, g_main_context_dispatch, (GMainContext* context))                                        \
  X(gchar*, g_dbus_address_get_for_bus_sync,                                                       \
    (GBusType bus_type, GCancellable* cancellable, GError** error))                                \
  X(void, g_dbus_connection_new_for_address,                                                       \
    (const gchar* address, GDBusConnectionFlags flags, GDBusAuthObserver* observer,                \
     GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data))                 \
  X(GDBusConnection*, g_dbus_connection_new_for_address_finish,                                    \
    (GAsyncResult* res, GError** error))                                                           \
  X(gboolean, g_dbus_connection_is_closed, (GDBusConnection* connection))                          \
  X(void, g_dbus_connection_call,                                                                  \
    (GDBusConnection* connection, const gchar* bus_name, const gchar* object_path,                 \
     const gchar* interface_name, const gchar* method_name, GVariant* parameters,                  \
     const GVariantType* reply_type, GDBusCallFlags flags, gint timeout_msec,                      \
     GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data))                 \
  X(GVariant*, g_dbus_connection_call_finish,                                                      \
    (GDBusConnection* connection, GAsyncResult* res, GError** error))                              \
  X(GCancellable*, g_cancellable_new, (void))                                                      \
  X(void, g_cancellable_cancel, (GCancellable* cancellable))                                       \
  X(GVariant*, g_variant_new_parsed, (const gchar* format, ...))                                   \
  X(GVariant*, g_variant_get_child_value, (GVariant* value, gsize index_))                         \
  X(guint32, g_variant_get_uint32, (GVariant* value))                                              \
  X(const gchar**, g_variant_get_strv, (GVariant* value, gsize* length))                           \
  X(void, g_variant_unref, (GVariant* value))                                                      \
  X(void, g_thread_pool_set_max_unused_threads, (gint max_threads))

// GLib's and GObject's, which libnotify.h declares already.
#define DOVI_GIO_DECLARED_FUNCTIONS(X)         \
  X(void, g_object_unref, (gpointer object)) \
  X(void, g_error_free, (GError* error))     \
  X(void, g_free, (gpointer mem))
// clang-format on

#ifndef DOVI_LIBNOTIFY_DECLARATIONS_CHECK
struct _GPollFD {
  DOVI_GPOLLFD_FIELDS
};
#define DOVI_DECLARE(ret, name, params) ret name params;
extern "C" {
DOVI_GIO_FUNCTIONS(DOVI_DECLARE)
}
#undef DOVI_DECLARE
#endif

namespace dovi {

/// The functions the watch's notification calls, resolved from GIO.
struct Gio {
#define DOVI_MEMBER(ret, name, params) ret(*name) params;
  DOVI_GIO_FUNCTIONS(DOVI_MEMBER)
  DOVI_GIO_DECLARED_FUNCTIONS(DOVI_MEMBER)
#undef DOVI_MEMBER
};

/// Loads "libgio-2.0.so.0", which libnotify brings in too, and resolves
/// every function. It stays loaded for the rest of the process.
Result<Gio, LibnotifyLoadError> load_gio();

}  // namespace dovi
