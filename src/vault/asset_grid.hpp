#pragma once
// The grid view of a scope: its live assets grouped into one bundle per
// folder holding a 3D model, the rest as loose items.
#include <string>
#include <vector>

#include "novra-core/json_write.hpp"
#include "novra-core/vault_grid.hpp"
#include "novra-core/vault_order.hpp"
#include "src/app/app_state.hpp"
#include "src/vault/vault_asset.hpp"

namespace novra::app::vault {

struct VaultBundleView {
  core::VaultBundle bundle;
  std::optional<std::string> thumbPath;
};

struct VaultGridAnswer {
  std::vector<VaultBundleView> bundles;
  std::vector<VaultAsset> loose;
};
void write_json(core::json::Writer& w, const VaultGridAnswer& g);

// Only the query's rootId is used.
VaultGridAnswer vault_list_grid(AppState& state, const std::string& scope, const core::VaultAssetQuery& query);

}  // namespace novra::app::vault
