#include "notify/libnotify.h"

#include "util/shared_library.h"

namespace dovi {

Result<Libnotify, LibnotifyLoadError> load_libnotify() {
  // Each member is looked up by its own name, so the two cannot disagree.
  auto table = load_function_table<Libnotify>(
      "libnotify.so.4",
      [](Libnotify& f, const auto& resolve) { DOVI_LIBNOTIFY_FUNCTIONS(DOVI_RESOLVE_MEMBER) });
  if (!table) return LibnotifyLoadError{table.error().display_text()};
  return std::move(table).value();
}

}  // namespace dovi
