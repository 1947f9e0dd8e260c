// Proves at compile time that src/main/libnotify.h and src/main/gio.h
// declare every function and type the notify mode and the watch's
// notification use as libnotify's, GLib's and GIO's own headers do: the
// build of the tests stops at the first one that differs.
#include <gio/gio.h>
#include <libnotify/notify.h>

#define DOVI_LIBNOTIFY_DECLARATIONS_CHECK
#include "main/gio.h"
#include "main/libnotify.h"

#include <cstddef>
#include <type_traits>

// A typedef of libnotify.h that names another type than the real one does
// is a redeclaration error already; the functions, the log level and the
// error and list records are compared here.
#define DOVI_CHECK(ret, name, params)                         \
  static_assert(std::is_same_v<decltype(::name), ret params>, \
                #name " is declared unlike in the real headers");
DOVI_LIBNOTIFY_FUNCTIONS(DOVI_CHECK)
DOVI_GIO_FUNCTIONS(DOVI_CHECK)
DOVI_GIO_DECLARED_FUNCTIONS(DOVI_CHECK)
#undef DOVI_CHECK

static_assert(G_LOG_LEVEL_WARNING == 1 << 4,
              "G_LOG_LEVEL_WARNING is declared unlike in the real headers");

static_assert(G_BUS_TYPE_SESSION == 2 && G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT == 1 << 0 &&
                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION == 1 << 3 &&
                  G_DBUS_CALL_FLAGS_NONE == 0,
              "a GIO enumeration value is declared unlike in the real headers");

namespace {

struct DeclaredGError {
  DOVI_GERROR_FIELDS
};
struct DeclaredGList {
  DOVI_GLIST_FIELDS
};
struct DeclaredGPollFD {
  DOVI_GPOLLFD_FIELDS
};

// Each field of the declared record `type` against the real one.
#define DOVI_CHECK_FIELD(type, field)                                                     \
  static_assert(std::is_same_v<decltype(Declared##type::field), decltype(type::field)> && \
                    offsetof(Declared##type, field) == offsetof(type, field),             \
                #type "::" #field " is declared unlike in the real headers");
#define DOVI_CHECK_SIZE(type)                           \
  static_assert(sizeof(Declared##type) == sizeof(type), \
                #type " is declared unlike in the real headers");
DOVI_CHECK_FIELD(GError, domain)
DOVI_CHECK_FIELD(GError, code)
DOVI_CHECK_FIELD(GError, message)
DOVI_CHECK_SIZE(GError)
DOVI_CHECK_FIELD(GList, data)
DOVI_CHECK_FIELD(GList, next)
DOVI_CHECK_FIELD(GList, prev)
DOVI_CHECK_SIZE(GList)
DOVI_CHECK_FIELD(GPollFD, fd)
DOVI_CHECK_FIELD(GPollFD, events)
DOVI_CHECK_FIELD(GPollFD, revents)
DOVI_CHECK_SIZE(GPollFD)
#undef DOVI_CHECK_FIELD
#undef DOVI_CHECK_SIZE

}  // namespace
