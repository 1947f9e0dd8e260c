// The two forms in which a fallible step reports back: Result<T, E>, a value
// or the step's own error, and std::optional<E> for a step that gives no
// value, empty on success. An std::optional<T> means absent, never failed.
// Neither may be dropped: Result is [[nodiscard]], and so is every function
// that gives an std::optional<E>; a deliberate drop is a cast to void with
// a comment that says why.
//
// System calls: none.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace dovi {

/// A value of type T or an error of type E (index 0 the value). T and E
/// must differ, so that either converts to a Result on its own.
template <typename T, typename E>
class [[nodiscard]] Result : public std::variant<T, E> {
  static_assert(!std::is_same_v<T, E>, "a Result's value and error types must differ");

 public:
  using std::variant<T, E>::variant;

  bool ok() const { return this->index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(*this); }
  const T& value() const& { return std::get<0>(*this); }
  T&& value() && { return std::get<0>(std::move(*this)); }

  E& error() & { return std::get<1>(*this); }
  const E& error() const& { return std::get<1>(*this); }
  E&& error() && { return std::get<1>(std::move(*this)); }

  /// The value, or `fallback` in place of the error; the caller says why
  /// the error may go.
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }
  T value_or(T fallback) && { return ok() ? std::move(*this).value() : std::move(fallback); }
};

}  // namespace dovi
