#pragma once
// The stored list of vault roots, <store>/roots.json, and the operations
// that change it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-stores/catalog_store.hpp"
#include "novra-stores/store_error.hpp"

namespace novra::stores {

[[nodiscard]] core::json::Result<VaultRoot> read_vault_root(core::json::ValueRef v);
void write_json(core::json::Writer& w, const VaultRoot& r);

// Missing or unreadable: empty. Corrupt: reported, moved aside, empty.
// `unreadable` tells whether the file exists but could not be read,
// `set_aside` where a corrupt one was moved to.
std::vector<VaultRoot> load_vault_roots(const std::filesystem::path& path, bool* unreadable = nullptr,
                                        std::optional<std::filesystem::path>* set_aside = nullptr);
// Refused (as an io error) while the store keeps an unreadable roots.json.
[[nodiscard]] std::expected<void, StoreError> write_vault_roots(const CatalogStore& store);
// Removes every root with the id, its cached index and its index file, then
// writes the list. "no root with id <id>" when none has it. The id is a copy:
// a caller may pass the id of a root in the very list that is erased.
[[nodiscard]] std::expected<void, StoreError> remove_vault_root(CatalogStore& store, std::string id);

}  // namespace novra::stores
