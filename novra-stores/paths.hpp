#pragma once
// The data root and its well-known entries. Nothing is cached: every call
// reads NOVRA_DATA_DIR and the known folders again.
#include <expected>
#include <filesystem>
#include <system_error>

#include "novra-stores/store_error.hpp"

namespace novra::stores {

// NOVRA_DATA_DIR exactly as set when it is valid UTF-8 and not blank after
// trimming; else the roaming application-data folder (the current folder when
// there is none) joined with "Novra".
std::filesystem::path data_root();
// True when NOVRA_DATA_DIR decides the data root.
bool data_root_overridden();
// Creates the data root 0700 with its missing parents; one already there
// that belongs to this user is brought to 0700, one that belongs to another
// user is refused (StoreRefusal, saying so) and left as it is.
[[nodiscard]] std::expected<std::filesystem::path, StoreError> ensure_data_root();

std::filesystem::path plugins_dir();
std::filesystem::path plugins_data_dir();
std::filesystem::path plugins_dev_dir();
std::filesystem::path plugins_sideload_dir();
std::filesystem::path knowledge_dir();
std::filesystem::path artistvault_dir();
std::filesystem::path open_files_dir();
std::filesystem::path settings_file_path();
std::filesystem::path modules_file_path();
std::filesystem::path agent_mcp_pref_path();
std::filesystem::path device_profile_path();

// "agent-mcp-discovery.json" directly in the data root, so that it is per user
// and writable without privileges (~/.local/share/Novra unless NOVRA_DATA_DIR
// says otherwise).
std::filesystem::path discovery_path();

// Renames <artistvault>/scopes/vault2 to .../vault when only the former exists.
void migrate_vault2_scope(const std::filesystem::path& artistvault);

}  // namespace novra::stores
