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
#define DOVI_RESOLVE(ret, name, params) \
  if (!resolve(handle, #name, f.name)) {  \
    return {std::nullopt, loader_message()}; \
  }
  DOVI_LIBNOTIFY_FUNCTIONS(DOVI_RESOLVE)
#undef DOVI_RESOLVE
  return {f, {}};
}

}  // namespace dovi
