#include "novra-stores/paths.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "novra-core/text.hpp"
#include "platform/known_folders.hpp"

namespace novra::stores {
namespace {
std::optional<std::string> usable_override() {
  const char* value = std::getenv("NOVRA_DATA_DIR");
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!core::valid_utf8(text) || core::unicode_trim(text).empty()) return std::nullopt;
  return text;
}

std::filesystem::path under_root(const char* name) { return data_root() / name; }
}  // namespace

std::filesystem::path data_root() {
  if (auto dir = usable_override()) return std::filesystem::path(*dir);
  std::filesystem::path base = platform::roaming_app_data().value_or(".");
  return base / "Novra";
}

bool data_root_overridden() { return usable_override().has_value(); }

std::expected<std::filesystem::path, std::error_code> ensure_data_root() {
  std::filesystem::path root = data_root();
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return std::unexpected(ec);
  return root;
}

std::filesystem::path plugins_dir() { return under_root("plugins"); }
std::filesystem::path plugins_data_dir() { return under_root("plugins-data"); }
std::filesystem::path plugins_dev_dir() { return under_root("plugins-dev"); }
std::filesystem::path plugins_sideload_dir() { return under_root("plugins-sideload"); }
std::filesystem::path knowledge_dir() { return under_root("knowledge"); }
std::filesystem::path artistvault_dir() { return under_root("artistvault"); }
std::filesystem::path open_files_dir() { return under_root("open-files"); }
std::filesystem::path settings_file_path() { return under_root("settings.json"); }
std::filesystem::path modules_file_path() { return under_root("modules.json"); }
std::filesystem::path agent_mcp_pref_path() { return under_root("agent-mcp.json"); }
std::filesystem::path device_profile_path() { return under_root("device-profile.json"); }

std::filesystem::path discovery_path() {
  if (auto dir = usable_override()) return std::filesystem::path(*dir) / "agent-mcp-discovery.json";
  std::filesystem::path base;
  const char* program_data = std::getenv("ProgramData");
  if (program_data != nullptr && core::valid_utf8(program_data))
    base = program_data;
  else
    base = platform::machine_wide_data();
  return base / "Novra" / "agent-mcp-discovery.json";
}

void migrate_vault2_scope(const std::filesystem::path& artistvault) {
  const std::filesystem::path old_dir = artistvault / "scopes" / "vault2";
  const std::filesystem::path new_dir = artistvault / "scopes" / "vault";
  std::error_code ec;
  if (!std::filesystem::exists(old_dir, ec)) return;
  auto existing = std::filesystem::status(new_dir, ec);
  if (!ec && existing.type() != std::filesystem::file_type::not_found) return;
  std::filesystem::rename(old_dir, new_dir, ec);
  if (ec) std::fprintf(stderr, "[artistvault] scope rename vault2 -> vault failed: %s\n", ec.message().c_str());
}

}  // namespace novra::stores
