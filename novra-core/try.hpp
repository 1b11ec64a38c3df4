#pragma once
// Early return on failure for std::expected, in one token:
//   auto doc = TRY(read_document(path));
// The value of the expression is the expected's value (nothing for
// std::expected<void, E>); on failure the enclosing function returns the
// error, converted to its own error type.
#include <expected>
#include <utility>

namespace novra::detail {
template <typename T, typename E>
T try_take(std::expected<T, E>&& r) {
  return std::move(r).value();
}
template <typename E>
void try_take(std::expected<void, E>&&) {}
}  // namespace novra::detail

#define TRY(expr)                                              \
  ({                                                           \
    auto&& novra_try_result_ = (expr);                         \
    if (!novra_try_result_.has_value())                        \
      return std::unexpected(std::move(novra_try_result_).error()); \
    ::novra::detail::try_take(std::move(novra_try_result_));   \
  })
