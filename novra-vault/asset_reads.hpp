#pragma once
// Reading one asset of a scope: its merged state, its detail, where its file
// is and the file's bytes. Nothing here writes.
#include <expected>
#include <optional>
#include <string>

#include "novra-core/api_error.hpp"
#include "novra-core/json_write.hpp"
#include "novra-core/vault_merge.hpp"
#include "novra-vault/vault_service.hpp"
#include "novra-vault/vault_asset.hpp"

namespace novra::vault {

// Every key always written; null stands for an unset cell.
struct MergedAssetAnswer {
  core::MergedAssetState state;
};
void write_json(core::json::Writer& w, const MergedAssetAnswer& a);

struct VaultAssetDetail {
  VaultAsset meta;
  std::string filePath;
  std::vector<std::string> tags;
  std::optional<std::string> materialId;
  std::optional<bool> favorite;
  std::optional<std::uint8_t> rating;
  std::optional<std::string> description;
  core::SlotMap slotBindings;  // left out when empty
};
void write_json(core::json::Writer& w, const VaultAssetDetail& d);

// None when no device holds state for the asset.
std::optional<MergedAssetAnswer> vault_get_merged_state(VaultService& vault, const std::string& scope,
                                                        const std::string& id);
[[nodiscard]] std::expected<VaultAssetDetail, core::ApiError> vault_get_asset(VaultService& vault, const std::string& scope,
                                                                const std::string& id);
// The whole file as standard base64.
[[nodiscard]] std::expected<std::string, core::ApiError> vault_read_file(VaultService& vault, const std::string& scope,
                                                           const std::string& id);

}  // namespace novra::vault
