// A shared library opened at run time, and the symbols looked up in it: the
// dynamic loader's dlopen(3) and dlsym(3), with its message on failure.
//
// System calls: dlopen(3) and dlsym(3), through the dynamic loader.
#pragma once

#include <string>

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

}  // namespace dovi
