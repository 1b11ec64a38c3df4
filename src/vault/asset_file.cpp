/*
 * Turns a chip's id into its vault scope, then has the app's vault service look the asset up in
 * that scope. A refused id returns its error from here, before the service is reached.
 */
#include "src/vault/asset_file.hpp"

#include <string>

#include "novra-core/try.hpp"
#include "novra-vault/asset_file.hpp"
#include "src/vault/vault_scope_arg.hpp"
#include "src/vault/vault_service_of.hpp"

namespace novra::app::vault {

std::expected<std::filesystem::path, core::ApiError> vault_resolve_asset_file(AppHandle& app,
                                                                              std::string_view plugin_id,
                                                                              std::string_view asset_id) {
  std::string scope = TRY(vault_scope_arg(plugin_id));
  return ::novra::vault::vault_local_asset_file(vault_service_of(app), scope, asset_id);
}

}  // namespace novra::app::vault
