/*
 * Builds an io error from a system error's text and number.
 */
#include "novra-vault/vault_errors.hpp"

#include <fmt/format.h>

namespace novra::vault {

core::ApiError vault_os_error(const std::error_code& error) {
  return vault_io_error(fmt::format("{} (os error {})", error.message(), error.value()));
}

}  // namespace novra::vault
