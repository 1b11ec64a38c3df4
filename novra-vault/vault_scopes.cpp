/*
 * Hands out one shared store per scope and works out the two identity texts each store is opened
 * with. The main scope's pointer is fixed at construction and returned without locking, while
 * other names are looked up in a map under its mutex and opened on a miss. Both texts are worked
 * out again at every opening, from the id file and the environment.
 */
#include "novra-vault/vault_scopes.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "novra-core/text.hpp"
#include "novra-stores/paths.hpp"

namespace novra::vault {
namespace {

// Absent or not valid text counts as unset; an empty value is used as it is.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !core::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string last_piece(std::string_view text) {
  // Trailing white space goes first, so "ab cd\n" gives "cd". Text that is empty or all white
  // space gives an empty piece.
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
    // The length counts bytes: 32 hex digits and a newline pass as 32, while a 31-byte piece falls
    // through to the host name.
    if (piece.size() >= 32 && core::valid_utf8(piece)) return "win:" + piece;
  }
  std::string host = env_text("COMPUTERNAME").value_or(env_text("HOSTNAME").value_or("unknown-host"));
  return "fallback:" + host + ":" + current_user_name();
}

std::string machine_id() { return machine_id_from("/etc/machine-id"); }

SharedCatalog open_scope_store(const std::filesystem::path& dir) {
  return std::make_shared<CatalogSlot>(stores::open_catalog_store(dir, machine_id(), current_user_name()));
}

SharedCatalog VaultScopes::store(std::string_view scope) {
  if (scope == kMainVaultScope) return main_;
  std::lock_guard lock(mutex_);
  if (auto it = others_.find(scope); it != others_.end()) return it->second;
  // Entered in the map only after opening, so an opening that throws leaves no entry and the next
  // call tries again.
  SharedCatalog store = open_scope_store(stores::artistvault_dir() / "scopes" / std::string(scope));
  others_.emplace(std::string(scope), store);
  return store;
}

void VaultScopes::adopt(const std::string& scope, SharedCatalog store) {
  std::lock_guard lock(mutex_);
  // Replaces a store already held under that name; callers holding the earlier pointer keep that
  // slot and its own mutex.
  others_.insert_or_assign(scope, std::move(store));
}

std::vector<std::string> VaultScopes::names() const {
  std::vector<std::string> names{std::string(kMainVaultScope)};
  std::lock_guard lock(mutex_);
  for (const auto& [name, store] : others_) names.push_back(name);  // a std::map: byte order already
  return names;
}

}  // namespace novra::vault
