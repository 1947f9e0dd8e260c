// A shared library opened at run time, and the symbols looked up in it.
//
// System calls: dlopen(3) and dlsym(3), through the dynamic loader.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "util/result.h"

namespace dovi {

/// What the dynamic loader said when it could not load or resolve.
struct LoaderError {
  std::string message;

  /// The loader's message as it gave it.
  const std::string& display_text() const { return message; }
};

/// A library loaded for the rest of the process: it is never closed.
struct SharedLibrary {
  void* handle = nullptr;
};

/// Loads `name` with all of its symbols bound now and kept local.
Result<SharedLibrary, LoaderError> load_shared_library(const char* name);

/// The address of `symbol` in `library`; the loader's message when the
/// library does not export it.
Result<void*, LoaderError> find_symbol(SharedLibrary library, const char* symbol);

/// A table of the functions of library `name`, loaded for the rest of the
/// process: `fill(table, resolve)` sets each member to resolve("symbol")
/// (null once one is missing). Fails with the loader's message for the
/// library or the first symbol it does not export.
///
/// DOVI_RESOLVE_MEMBER is an X-macro entry (return type, name, parameters)
/// that sets member `name` of `f` from `resolve`: `fill`'s two parameters
/// must bear those names.
#define DOVI_RESOLVE_MEMBER(ret, name, params) \
  f.name = reinterpret_cast<decltype(f.name)>(resolve(#name));
template <typename Table, typename Fill>
Result<Table, LoaderError> load_function_table(const char* name, Fill fill) {
  const Result<SharedLibrary, LoaderError> library = load_shared_library(name);
  if (!library) return library.error();
  Table table{};
  std::optional<LoaderError> missing;
  fill(table, [&](const char* symbol) -> void* {
    if (missing) return nullptr;
    Result<void*, LoaderError> found = find_symbol(library.value(), symbol);
    if (found) return found.value();
    missing = std::move(found).error();
    return nullptr;
  });
  if (missing) return std::move(*missing);
  return table;
}

}  // namespace dovi
