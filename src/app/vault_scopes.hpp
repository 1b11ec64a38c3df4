#pragma once
// The artist vault's stores by scope, and the two texts every store is opened
// with: this machine's identity and the user's name.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/app_handle.hpp"
#include "src/app/app_state.hpp"

namespace novra::app {

inline constexpr std::string_view kMainVaultScope = "main";

// The scope's store, opened on first use from <artistvault>/scopes/<name>.
// `scope` follows the vault scope rule ("main", or 1 to 64 of a-z, 0-9, "_",
// "-"); callers check it. The map lock is held across the opening, so a
// scope is opened once however many ask for it at the same time.
SharedCatalog vault_store_for_scope(AppShared& shared, std::string_view scope);
// "main", then the open scopes in byte order.
std::vector<std::string> vault_scope_list(AppShared& shared);
// Raises the vault revision and sends storeChanged for the artist vault.
void emit_vault_changed(AppHandle& app);

// "win:" and the machine's id when it can be had (at least 32 bytes, the
// last white-space separated piece of the id file), else "fallback:<host>:<user>"
// with the host from COMPUTERNAME, else HOSTNAME, else "unknown-host". Not
// remembered: each store opening reads it again.
std::string machine_id();
std::string machine_id_from(const std::filesystem::path& id_file);
// USERNAME, else USER, else "unknown".
std::string current_user_name();

}  // namespace novra::app
