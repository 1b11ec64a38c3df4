/*
 * Turns a plug-in id into a vault scope, or into an invalid-argument error when it does not parse
 * or names the reserved scope.
 */
#include "src/vault/vault_scope_arg.hpp"

#include <fmt/format.h>

#include "novra-core/vault_scope.hpp"

namespace novra::app::vault {

std::expected<std::string, core::ApiError> vault_scope_arg(std::string_view plugin_id) {
  auto scope = core::vault_scope_parse(plugin_id);
  if (!scope) return std::unexpected(core::api_error_invalid_argument(scope.error().text));
  // Compares the parsed scope, not the raw id, so " main " is refused as well.
  if (*scope == core::kMainVaultScope)
    return std::unexpected(core::api_error_invalid_argument(
        fmt::format("'{}' cannot address the reserved 'main' scope", plugin_id)));
  return std::move(*scope);
}

}  // namespace novra::app::vault
