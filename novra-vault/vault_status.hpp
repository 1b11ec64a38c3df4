#pragma once
// A scope's status as the chips see it: its roots, how many assets their
// indexes hold, and when it was last scanned and synced.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/json_write.hpp"
#include "novra-stores/catalog_store.hpp"
#include "novra-vault/vault_service.hpp"

namespace novra::vault {

struct VaultStatus {
  bool configured = false;
  std::vector<stores::VaultRoot> roots;
  std::uint64_t totalAssets = 0;
  std::int64_t lastScanMs = 0;  // 0: left out
  std::optional<std::string> activeScanTaskId;
  std::int64_t lastSyncedMs = 0;  // 0: left out
};

// Never fails. Holds the store lock while it reads the scan state.
VaultStatus vault_status(VaultService& vault, std::string_view scope);
void write_json(core::json::Writer& w, const VaultStatus& s);

}  // namespace novra::vault
