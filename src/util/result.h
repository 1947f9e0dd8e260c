// The two forms in which a fallible step reports back: Result<T, E>, a value
// or the step's own error (index 0 the value), and std::optional<E> for a
// step that gives no value, empty on success.
#pragma once

#include <variant>

namespace dovi {

template <typename T, typename E>
using Result = std::variant<T, E>;

}  // namespace dovi
