#include "main/libnotify.h"

#include <dlfcn.h>

namespace dovi {
namespace {

constexpr const char* kLibraryName = "libnotify.so.4";

std::string loader_message() {
  const char* message = dlerror();
  return message != nullptr ? message : "unknown dynamic loader error";
}

// One symbol as its typed pointer; null (with the loader's message left for
// dlerror) when the library does not export it.
template <typename Function>
Function resolve(void* handle, const char* name) {
  dlerror();
  return reinterpret_cast<Function>(dlsym(handle, name));
}

}  // namespace

Result<Libnotify, LibnotifyLoadError> load_libnotify() {
  void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return LibnotifyLoadError{loader_message()};
  }
  // Each member is looked up by its own name, so the two cannot disagree.
  Libnotify f{};
#define DOVI_RESOLVE(ret, name, params)                       \
  f.name = resolve<decltype(f.name)>(handle, #name);           \
  if (f.name == nullptr) return LibnotifyLoadError{loader_message()};
  DOVI_LIBNOTIFY_FUNCTIONS(DOVI_RESOLVE)
#undef DOVI_RESOLVE
  return f;
}

}  // namespace dovi
