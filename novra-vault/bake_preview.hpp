#pragma once
// A preview rendered by the web interface for an asset the scan cannot
// thumbnail (a model): stored in the thumbnail pool, recorded in this
// device's state document with the model's statistics, and pointed at from
// the asset's index entry.
#include <expected>
#include <optional>
#include <string>

#include "novra-core/api_error.hpp"
#include "novra-core/vault_records.hpp"
#include "novra-vault/vault_service.hpp"

namespace novra::vault {

[[nodiscard]] std::expected<void, core::ApiError> vault_bake_preview(VaultService& vault, const std::string& scope,
                                                       const std::string& id, const std::string& png_base64,
                                                       const std::optional<core::VaultBakedStats>& stats);

}  // namespace novra::vault
