/*
 * Keeps a chip's secrets in two places: the value in the credential store, the name in an index
 * document in the chip's data store. Setting and removing change the credential store first and
 * the index second, with the index step under a per-chip lock; checking and listing read the index
 * alone. The free functions are the single steps and take no lock themselves.
 */
#include "novra-caps/chip_secrets.hpp"

#include <algorithm>

#include "novra-caps/data_store.hpp"
#include "novra-core/try.hpp"

namespace novra::caps {
namespace {
// The leading "__" also makes backup_export pass over this collection.
constexpr std::string_view kIndexCollection = "__secrets_index";
constexpr std::string_view kIndexId = "names";

std::expected<void, core::ApiError> check_name(std::string_view name) {
  if (name.empty() || name.size() > 256)
    return std::unexpected(core::api_error_invalid_argument("secret name must be 1..=256 chars"));
  return {};
}
}  // namespace

// Reading, writing and deleting all build their target from this string, so changing it would put
// values stored under the old one out of reach.
std::string plugin_keychain_service(std::string_view plugin_id) {
  return "com.pellam.quillmarsh/plugin/" + std::string(plugin_id);
}

std::vector<std::string> secrets_index_read(const std::filesystem::path& base, std::string_view plugin_id) {
  auto doc = data_store_get(base, plugin_id, kIndexCollection, kIndexId);
  // A failed read, an absent document and one that is not an array all count as no names. Entries
  // that are not strings are dropped below.
  if (!doc || !*doc || !(*doc)->is_array()) return {};
  std::vector<std::string> names;
  for (const auto& v : **doc)
    if (v.is_string()) names.push_back(v.get<std::string>());
  return names;
}

std::expected<void, core::ApiError> secrets_index_write(const std::filesystem::path& base, std::string_view plugin_id,
                                                        const std::vector<std::string>& names) {
  auto put = data_store_put(base, plugin_id, kIndexCollection, kIndexId, nlohmann::json(names));
  if (!put) return std::unexpected(core::api_error_internal("secrets index write: " + fmt_cap_error(put.error())));
  return {};
}

void secret_names_remove(std::vector<std::string>& names, std::string_view name) {
  // Drops every copy of the name: a, b, a without a leaves b.
  names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

std::optional<std::string> plugin_keychain_get(platform::CredentialStore& store, std::string_view plugin_id,
                                               std::string_view name) {
  auto value = store.read(platform::credential_target(plugin_keychain_service(plugin_id), name));
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::expected<void, core::ApiError> plugin_keychain_set(platform::CredentialStore& store, std::string_view plugin_id,
                                                        std::string_view name, std::string_view value) {
  auto target = platform::credential_target(plugin_keychain_service(plugin_id), name);
  auto written = store.write(target, name, value);
  if (!written) {
    // The prefix tells a store that could not be reached from a write that failed.
    const char* step = written.error().kind == platform::CredentialErrorKind::unavailable ? "keychain open: " : "keychain write: ";
    return std::unexpected(core::api_error_internal(step + written.error().message));
  }
  return {};
}

std::expected<void, core::ApiError> plugin_keychain_delete(platform::CredentialStore& store,
                                                           std::string_view plugin_id, std::string_view name) {
  auto target = platform::credential_target(plugin_keychain_service(plugin_id), name);
  auto removed = store.remove(target);
  // An entry that does not exist counts as deleted, so a removal can be repeated.
  if (!removed && removed.error().kind != platform::CredentialErrorKind::no_entry) {
    const char* step = removed.error().kind == platform::CredentialErrorKind::unavailable ? "keychain open: " : "keychain delete: ";
    return std::unexpected(core::api_error_internal(step + removed.error().message));
  }
  return {};
}

ChipSecrets::ChipSecrets(platform::CredentialStore& store, std::filesystem::path base,
                         std::function<void(std::string_view)> remember_secret)
    : store_(store), base_(std::move(base)), remember_secret_(std::move(remember_secret)) {}

// The returned reference outlives the guard: each mutex sits behind its own pointer and no entry
// is ever erased from locks_. locks_mutex_ is held just for the lookup, so work on one chip's
// index does not hold up another's.
std::mutex& ChipSecrets::chip_lock(std::string_view plugin_id) {
  std::lock_guard guard(locks_mutex_);
  auto it = locks_.find(plugin_id);
  if (it == locks_.end()) it = locks_.emplace(std::string(plugin_id), std::make_unique<std::mutex>()).first;
  return *it->second;
}

std::expected<void, core::ApiError> ChipSecrets::set(std::string_view plugin_id, std::string_view name,
                                                     std::string_view value) {
  if (auto ok = check_name(name); !ok) return ok;
  // Handed over before the store sees the value, so that it is already known if the write fails
  // and its error text gets logged.
  if (remember_secret_) remember_secret_(value);
  if (auto ok = plugin_keychain_set(store_, plugin_id, name, value); !ok) return ok;
  // Held from the read to the rewrite. Otherwise two calls adding A and B could both read an empty
  // list, and the later write would lose the other's name.
  std::lock_guard guard(chip_lock(plugin_id));
  auto names = secrets_index_read(base_, plugin_id);
  // A new value for a listed name needs no index change.
  if (std::find(names.begin(), names.end(), name) != names.end()) return {};
  names.emplace_back(name);
  std::sort(names.begin(), names.end());
  return secrets_index_write(base_, plugin_id, names);
}

std::expected<bool, core::ApiError> ChipSecrets::has(std::string_view plugin_id, std::string_view name) {
  // The answer comes from the index alone; the credential store is not asked.
  TRY(check_name(name));
  auto names = secrets_index_read(base_, plugin_id);
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> ChipSecrets::list(std::string_view plugin_id) { return secrets_index_read(base_, plugin_id); }

std::expected<void, core::ApiError> ChipSecrets::remove(std::string_view plugin_id, std::string_view name) {
  if (auto ok = check_name(name); !ok) return ok;
  // The credential goes first: if deleting it fails, the name stays listed and the removal can be
  // tried again.
  if (auto ok = plugin_keychain_delete(store_, plugin_id, name); !ok) return ok;
  std::lock_guard guard(chip_lock(plugin_id));
  auto names = secrets_index_read(base_, plugin_id);
  std::size_t before = names.size();
  secret_names_remove(names, name);
  // An unlisted name leaves the index unwritten, so no index document is created for a chip that
  // has none.
  if (names.size() == before) return {};
  return secrets_index_write(base_, plugin_id, names);
}

}  // namespace novra::caps
