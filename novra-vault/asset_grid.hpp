#pragma once
// The grid view of a scope: its live assets grouped into one bundle per
// folder holding a 3D model, the rest as loose items.
#include <string>
#include <vector>

#include "novra-core/json_write.hpp"
#include "novra-core/vault_grid.hpp"
#include "novra-core/vault_order.hpp"
#include "novra-vault/vault_service.hpp"
#include "novra-vault/vault_asset.hpp"

namespace novra::vault {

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
VaultGridAnswer vault_list_grid(VaultService& vault, const std::string& scope, const core::VaultAssetQuery& query);

}  // namespace novra::vault
