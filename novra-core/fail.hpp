#pragma once
// Making a failure, the one way: beside TRY, which passes one on.
#include <expected>
#include <type_traits>
#include <utility>

namespace novra {
// The one way to make a failure, ready to return from a function whose
// expected holds the error (or an error it converts to): either the error
// itself, or an error of type E built from E's own constructor arguments.
//   return novra::fail(core::api_error_invalid_argument("no such file"));
//   return novra::fail<AssetError>("truncated header");
template <typename E = void, typename... A>
[[nodiscard]] auto fail(A&&... args) {
  if constexpr (std::is_void_v<E>) {
    static_assert(sizeof...(A) == 1, "novra::fail without an error type takes the error itself");
    return std::unexpected<std::decay_t<A>...>(std::forward<A>(args)...);
  } else {
    return std::unexpected<E>(std::in_place, std::forward<A>(args)...);
  }
}
}  // namespace novra
