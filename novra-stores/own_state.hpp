#pragma once
// This device's own state document and the edits that change it: load,
// stamp with the device clock, change a cell, log the edit, save whole.
//
// A document at this device's path that does not parse is set aside
// ("<path>.corrupt") and a fresh one takes its place; one that cannot be read
// or is of a newer format is left as it is and edits are refused until it is
// repaired. A document there that holds another device's id is used as it
// stands: the merge goes by the id inside, so its edits still count.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/vault_records.hpp"
#include "novra-stores/catalog_store.hpp"
#include "novra-stores/store_error.hpp"

namespace novra::stores {

inline constexpr std::size_t kActivityLogCap = 300;

// <library root>/.artistvault/state/<deviceId>.json; none without a library root.
std::optional<std::filesystem::path> own_state_doc_path(const CatalogStore& store);
// The stored document, or a new empty one when there is no file or the one
// there did not parse and was set aside.
[[nodiscard]] std::expected<core::StateDoc, StoreError> load_own_state_doc(const CatalogStore& store);
[[nodiscard]] std::expected<void, StoreError> save_own_state_doc(const CatalogStore& store, const core::StateDoc& doc);
// Appends and keeps the newest kActivityLogCap entries.
void push_activity(core::StateDoc& doc, core::ActivityEntry entry);

[[nodiscard]] std::expected<void, StoreError> set_asset_material(CatalogStore& store, const core::VaultMaterial& material,
                                                    std::int64_t now_ms);
[[nodiscard]] std::expected<void, StoreError> set_asset_baked_stats(CatalogStore& store, std::string_view asset_key,
                                                       const core::VaultBakedStats& stats, std::int64_t now_ms);

}  // namespace novra::stores
