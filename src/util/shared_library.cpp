#include "util/shared_library.h"

#include <dlfcn.h>

namespace dovi {
namespace {

LoaderError loader_error() {
  const char* message = ::dlerror();
  return {message != nullptr ? message : "unknown dynamic loader error"};
}

}  // namespace

Result<SharedLibrary, LoaderError> load_shared_library(const char* name) {
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return loader_error();
  return SharedLibrary{handle};
}

Result<void*, LoaderError> find_symbol(SharedLibrary library, const char* symbol) {
  ::dlerror();  // clears an earlier message, so that a failure reads its own
  void* address = ::dlsym(library.handle, symbol);
  if (address == nullptr) return loader_error();
  return address;
}

}  // namespace dovi
