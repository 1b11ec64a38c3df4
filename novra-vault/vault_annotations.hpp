#pragma once
// The annotation commands' work: each changes only this device's state
// document of the scope's library (one clock reading and one activity entry
// per call), then marks the scope for a sync pass and announces the change.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "novra-core/api_error.hpp"
#include "novra-core/vault_records.hpp"
#include "novra-vault/vault_service.hpp"

namespace novra::vault {

struct TagChange {
  std::vector<std::string> assetIds;
  std::vector<std::string> add;
  std::vector<std::string> remove;
};

struct AssetMeta {
  std::optional<bool> favorite;
  std::optional<std::uint8_t> rating;
  std::optional<std::string> description;
};

using AnnotationResult = std::expected<void, core::ApiError>;

[[nodiscard]] AnnotationResult vault_set_tags(VaultService& vault, const std::string& scope, const TagChange& change);
[[nodiscard]] AnnotationResult vault_set_asset_meta(VaultService& vault, const std::string& scope,
                                      const std::string& id, const AssetMeta& meta);
[[nodiscard]] AnnotationResult vault_set_slots(VaultService& vault, const std::string& scope, const std::string& id,
                                 const core::SlotMap& slots);
[[nodiscard]] AnnotationResult vault_update_material(VaultService& vault, const std::string& scope,
                                       const core::VaultMaterial& material);

}  // namespace novra::vault
