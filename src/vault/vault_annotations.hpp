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
#include "src/app/app_handle.hpp"
#include "src/app/app_state.hpp"

namespace novra::app::vault {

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

[[nodiscard]] AnnotationResult vault_set_tags(AppHandle& app, AppState& state, const std::string& scope, const TagChange& change);
[[nodiscard]] AnnotationResult vault_set_asset_meta(AppHandle& app, AppState& state, const std::string& scope,
                                      const std::string& id, const AssetMeta& meta);
[[nodiscard]] AnnotationResult vault_set_slots(AppHandle& app, AppState& state, const std::string& scope, const std::string& id,
                                 const core::SlotMap& slots);
[[nodiscard]] AnnotationResult vault_update_material(AppHandle& app, AppState& state, const std::string& scope,
                                       const core::VaultMaterial& material);

}  // namespace novra::app::vault
