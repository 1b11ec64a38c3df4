#pragma once
// The vault commands' own errors leave `retryable` unset; only the scope,
// asset-lookup and busy-scan errors say whether a retry may help.
#include <string_view>
#include <system_error>

#include "novra-core/api_error.hpp"

namespace novra::vault {

inline core::ApiError vault_error(core::ApiErrorCode code, std::string_view message) {
  return core::ApiError{code, std::string(message), std::nullopt};
}
inline core::ApiError vault_io_error(std::string_view message) { return vault_error(core::ApiErrorCode::io, message); }
// "<system message> (os error <n>)".
core::ApiError vault_os_error(const std::error_code& error);

}  // namespace novra::vault
