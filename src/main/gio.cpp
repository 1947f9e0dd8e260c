/*
 * Loads GIO at run time and returns a table with a pointer to each listed function, or the
 * loader's message for the first step that failed; a partly filled table is not returned.
 */
#include "main/gio.h"

#include "util/shared_library.h"

namespace dovi {
namespace {

constexpr const char* kLibraryName = "libgio-2.0.so.0";

}  // namespace

Result<Gio, LibnotifyLoadError> load_gio() {
  const Result<SharedLibrary, LoaderError> library = load_shared_library(kLibraryName);
  if (!library) return LibnotifyLoadError{library.error().message};
  Gio f{};
#define DOVI_RESOLVE(ret, name, params)                                            \
  {                                                                                \
    const Result<void*, LoaderError> symbol = find_symbol(library.value(), #name); \
    if (!symbol) return LibnotifyLoadError{symbol.error().message};                \
    f.name = reinterpret_cast<decltype(f.name)>(symbol.value());                   \
  }
  // Each list entry expands to a block of its own, which keeps its symbol variable apart from the
  // others.
  DOVI_GIO_FUNCTIONS(DOVI_RESOLVE)
  DOVI_GIO_DECLARED_FUNCTIONS(DOVI_RESOLVE)
#undef DOVI_RESOLVE
  return f;
}

}  // namespace dovi
