// Proves at compile time that src/main/libnotify.h declares every function
// and type the notify mode uses as libnotify's and GLib's own headers do:
// the build of the tests stops at the first one that differs.
#include <libnotify/notify.h>

#define DOVI_LIBNOTIFY_DECLARATIONS_CHECK
#include "main/libnotify.h"

#include <cstddef>
#include <type_traits>

// A typedef of libnotify.h that names another type than the real one does
// is a redeclaration error already; the functions and the error record are
// compared here.
#define DOVI_CHECK(ret, name, params)                          \
  static_assert(std::is_same_v<decltype(::name), ret params>, \
                #name " is declared unlike in the real headers");
DOVI_LIBNOTIFY_FUNCTIONS(DOVI_CHECK)
#undef DOVI_CHECK

namespace {

struct DeclaredGError {
  DOVI_GERROR_FIELDS
};

#define DOVI_CHECK_FIELD(field)                                                              \
  static_assert(std::is_same_v<decltype(DeclaredGError::field), decltype(GError::field)> && \
                    offsetof(DeclaredGError, field) == offsetof(GError, field),              \
                "GError::" #field " is declared unlike in the real headers");
DOVI_CHECK_FIELD(domain)
DOVI_CHECK_FIELD(code)
DOVI_CHECK_FIELD(message)
#undef DOVI_CHECK_FIELD
static_assert(sizeof(DeclaredGError) == sizeof(GError),
              "GError is declared unlike in the real headers");

}  // namespace
