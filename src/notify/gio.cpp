/*
 * Fills a Gio table with functions resolved from GIO's library, or passes on the loader's message.
 */
#include "notify/gio.h"

#include "util/shared_library.h"

namespace dovi {

Result<Gio, LibnotifyLoadError> load_gio() {
  auto table = load_function_table<Gio>("libgio-2.0.so.0", [](Gio& f, const auto& resolve) {
    // Gio has members from both lists, so both are resolved.
    DOVI_GIO_FUNCTIONS(DOVI_RESOLVE_MEMBER)
    DOVI_GIO_DECLARED_FUNCTIONS(DOVI_RESOLVE_MEMBER)
  });
  if (!table) return LibnotifyLoadError{table.error().display_text()};
  return std::move(table).value();
}

}  // namespace dovi
