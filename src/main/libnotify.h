// libnotify, opened at run time. Linking it would pull GLib, GObject, GIO
// and gdk-pixbuf into every start of the tool, and the print mode, run from
// status bars every few seconds, needs none of them. The headers are used
// only for the function types, so the compiler checks every signature.
#pragma once

#include <libnotify/notify.h>

#include <optional>
#include <string>

namespace dovi {

/// The functions the notify mode calls. The GLib and GObject ones resolve
/// through the libnotify handle, which brings those libraries in.
struct Libnotify {
  decltype(&::notify_init) notify_init;
  decltype(&::notify_is_initted) notify_is_initted;
  decltype(&::notify_notification_new) notify_notification_new;
  decltype(&::notify_notification_get_type) notify_notification_get_type;
  decltype(&::notify_notification_set_timeout) notify_notification_set_timeout;
  decltype(&::notify_notification_show) notify_notification_show;
  decltype(&::notify_uninit) notify_uninit;
  decltype(&::g_type_check_instance_is_a) g_type_check_instance_is_a;
  decltype(&::g_object_unref) g_object_unref;
  decltype(&::g_error_free) g_error_free;
};

/// Either every function, or the dynamic loader's message saying what could
/// not be loaded or resolved.
struct LibnotifyLoad {
  std::optional<Libnotify> functions;
  std::string error;
};

/// Opens "libnotify.so.4" and resolves the functions by name. The library
/// stays loaded for the rest of the process: GLib is not made to be
/// unloaded, and a show error frees its record after the mode has returned.
LibnotifyLoad load_libnotify();

}  // namespace dovi
