#pragma once
// Early return on failure for std::expected, in one token:
//   auto doc = TRY(read_document(path));
// The value of the expression is the expected's value (nothing for
// std::expected<void, E>); on failure the enclosing function returns the
// error, converted to its own error type.
//
// The operand is evaluated into a fresh variable of its own; a reference
// (a named variable, or std::move of one) is refused at compile time, so
// TRY never moves the value or the error out of a caller's variable.
#include <expected>
#include <type_traits>
#include <utility>

namespace novra::detail {
template <typename T, typename E>
T try_take(std::expected<T, E>&& r) {
  return std::move(r).value();
}
template <typename E>
void try_take(std::expected<void, E>&&) {}
}  // namespace novra::detail

#define TRY(expr)                                                                  \
  ({                                                                               \
    decltype(auto) novra_try_result_ = (expr);                                     \
    static_assert(!std::is_reference_v<decltype(novra_try_result_)>,               \
                  "TRY takes a call that returns a std::expected, not a variable"); \
    if (!novra_try_result_.has_value())                                            \
      return std::unexpected(std::move(novra_try_result_).error());                \
    ::novra::detail::try_take(std::move(novra_try_result_));                       \
  })
