#include "src/app/vault_scopes.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "novra-core/text.hpp"
#include "novra-stores/paths.hpp"
#include "src/app/engine_event.hpp"

namespace novra::app {
namespace {

// Absent or not valid text counts as unset; an empty value is used as it is.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !core::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string last_piece(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && is_space(text[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && !is_space(text[begin - 1])) --begin;
  return std::string(text.substr(begin, end - begin));
}

}  // namespace

std::string current_user_name() {
  if (auto v = env_text("USERNAME")) return *v;
  if (auto v = env_text("USER")) return *v;
  return "unknown";
}

std::string machine_id_from(const std::filesystem::path& id_file) {
  std::ifstream in(id_file, std::ios::binary);
  if (in) {
    std::string content((std::istreambuf_iterator<char>(in)), {});
    std::string piece = last_piece(content);
    if (piece.size() >= 32 && core::valid_utf8(piece)) return "win:" + piece;
  }
  std::string host = env_text("COMPUTERNAME").value_or(env_text("HOSTNAME").value_or("unknown-host"));
  return "fallback:" + host + ":" + current_user_name();
}

std::string machine_id() { return machine_id_from("/etc/machine-id"); }

SharedCatalog vault_store_for_scope(AppShared& shared, std::string_view scope) {
  if (scope == kMainVaultScope) return shared.vault;
  std::lock_guard lock(shared.vault_scopes.mutex);
  auto& scopes = shared.vault_scopes.value;
  if (auto it = scopes.find(std::string(scope)); it != scopes.end()) return it->second;
  std::filesystem::path dir = stores::artistvault_dir() / "scopes" / std::string(scope);
  auto store = std::make_shared<Guarded<stores::CatalogStore>>(
      stores::open_catalog_store(dir, machine_id(), current_user_name()));
  scopes.emplace(std::string(scope), store);
  return store;
}

std::vector<std::string> vault_scope_list(AppShared& shared) {
  std::vector<std::string> names{std::string(kMainVaultScope)};
  std::vector<std::string> open;
  {
    std::lock_guard lock(shared.vault_scopes.mutex);
    for (const auto& [name, store] : shared.vault_scopes.value) open.push_back(name);
  }
  std::sort(open.begin(), open.end());
  names.insert(names.end(), open.begin(), open.end());
  return names;
}

void emit_vault_changed(AppHandle& app) {
  if (!app.state) return;
  auto state = app.state->get<AppState>();
  if (!state) return;
  std::uint64_t revision = state->shared->vault_revision.fetch_add(1) + 1;
  if (app.events) emit_engine_event(*app.events, event::StoreChanged{StoreName::artistVault, revision});
}

}  // namespace novra::app
