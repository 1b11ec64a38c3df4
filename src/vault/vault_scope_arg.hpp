#pragma once
// A chip's vault scope: its trimmed plug-in id. The application's own scope
// "main" is never reachable from a chip.
#include <expected>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"

namespace novra::app::vault {

[[nodiscard]] std::expected<std::string, core::ApiError> vault_scope_arg(std::string_view plugin_id);

}  // namespace novra::app::vault
