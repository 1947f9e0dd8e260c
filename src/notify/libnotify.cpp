#include "notify/libnotify.h"

#include "util/shared_library.h"

namespace dovi {
namespace {

constexpr const char* kLibraryName = "libnotify.so.4";

}  // namespace

Result<Libnotify, LibnotifyLoadError> load_libnotify() {
  const Result<SharedLibrary, LoaderError> library = load_shared_library(kLibraryName);
  if (!library) return LibnotifyLoadError{library.error().display_text()};
  // Each member is looked up by its own name, so the two cannot disagree.
  Libnotify f{};
#define DOVI_RESOLVE(ret, name, params)                                            \
  {                                                                                \
    const Result<void*, LoaderError> symbol = find_symbol(library.value(), #name); \
    if (!symbol) return LibnotifyLoadError{symbol.error().display_text()};         \
    f.name = reinterpret_cast<decltype(f.name)>(symbol.value());                   \
  }
  DOVI_LIBNOTIFY_FUNCTIONS(DOVI_RESOLVE)
#undef DOVI_RESOLVE
  return f;
}

}  // namespace dovi
