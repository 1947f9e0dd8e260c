#include "main/libnotify.h"

#include <dlfcn.h>

namespace dovi {
namespace {

constexpr const char* kLibraryName = "libnotify.so.4";

std::string loader_message() {
  const char* message = dlerror();
  return message != nullptr ? message : "unknown dynamic loader error";
}

// Resolves one symbol into its typed pointer; false (with the loader's
// message left for dlerror) when the library does not export it.
template <typename Function>
bool resolve(void* handle, const char* name, Function& out) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    return false;
  }
  out = reinterpret_cast<Function>(symbol);
  return true;
}

}  // namespace

LibnotifyLoad load_libnotify() {
  void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return {std::nullopt, loader_message()};
  }
  // Each member is looked up by its own name, so the two cannot disagree.
  Libnotify f{};
#define DOVI_RESOLVE(name)                     \
  if (!resolve(handle, #name, f.name)) {       \
    return {std::nullopt, loader_message()};   \
  }
  DOVI_RESOLVE(notify_init)
  DOVI_RESOLVE(notify_is_initted)
  DOVI_RESOLVE(notify_notification_new)
  DOVI_RESOLVE(notify_notification_get_type)
  DOVI_RESOLVE(notify_notification_set_timeout)
  DOVI_RESOLVE(notify_notification_show)
  DOVI_RESOLVE(notify_uninit)
  DOVI_RESOLVE(g_type_check_instance_is_a)
  DOVI_RESOLVE(g_object_unref)
  DOVI_RESOLVE(g_error_free)
#undef DOVI_RESOLVE
  return {f, {}};
}

}  // namespace dovi
