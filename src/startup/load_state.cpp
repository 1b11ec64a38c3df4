#include "src/startup/load_state.hpp"

#include "novra-core/vault_scope.hpp"
#include "novra-device/hardware_probe.hpp"
#include "novra-stores/catalog_store.hpp"
#include "novra-stores/document.hpp"
#include "novra-stores/knowledge_files.hpp"
#include "novra-knowledge/knowledge_store.hpp"
#include "novra-stores/paths.hpp"
#include "novra-ingest/transfer_names.hpp"
#include "platform/atomic_write.hpp"
#include "platform/private_files.hpp"
#include "novra-vault/root_temps.hpp"
#include "novra-vault/vault_scopes.hpp"

namespace novra::app::startup {

std::vector<std::string> usable_scope_names(const std::filesystem::path& scopes_dir) {
  std::vector<std::string> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(scopes_dir, ec);
  if (ec) return out;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code st;
    if (!it->is_directory(st) || st) continue;
    auto name = stores::file_name_text(it->path());
    if (!name) continue;
    auto parsed = core::vault_scope_parse(*name);
    if (!parsed || *parsed != *name || *name == ::novra::vault::kMainVaultScope) continue;
    out.push_back(*name);
  }
  return out;
}

namespace {

// A scope store whose list of folders did not parse starts without them; the
// person is told which file was moved where, so that nothing is lost quietly.
void note_roots_set_aside(AppShared& shared, const ::novra::vault::SharedCatalog& store) {
  const auto& aside = store->value.roots_set_aside;
  if (!aside) return;
  const std::string file = (store->value.dir / "roots.json").string();
  event::Error error{.message = "The vault's list of folders " + file + " could not be read and was set aside as " +
                                aside->string() + "; the vault starts without its folders until they are added again.",
                     .code = core::ApiErrorCode::io,
                     .domain = "vault"};
  std::lock_guard lock(shared.startup_errors.mutex);
  shared.startup_errors.value.push_back(std::move(error));
}

}  // namespace

std::shared_ptr<AppShared> load_app_shared() {
  // A writer killed mid-write leaves its temporary beside the document for good.
  platform::remove_stale_atomic_temps(stores::data_root());
  // Likewise the transfers of ended runs in the program's own temporary folder.
  if (auto temp = platform::private_temp_root()) ::novra::ingest::remove_ended_transfer_temps(*temp);
  auto shared = std::make_shared<AppShared>();
  shared->settings.value = stores::load_settings(stores::settings_file_path());
  shared->device_profile.value = device::load_device_profile(stores::device_profile_path());
  shared->knowledge->value = ::novra::knowledge::knowledge_store_load(stores::knowledge_dir());
  const auto vault_dir = stores::artistvault_dir();
  auto main_store = ::novra::vault::open_scope_store(vault_dir);
  note_roots_set_aside(*shared, main_store);
  shared->vault = std::make_shared<::novra::vault::VaultScopes>(main_store);
  stores::migrate_vault2_scope(vault_dir);
  for (const auto& name : usable_scope_names(vault_dir / "scopes")) {
    auto store = ::novra::vault::open_scope_store(vault_dir / "scopes" / name);
    note_roots_set_aside(*shared, store);
    shared->vault->adopt(name, std::move(store));
  }
  // And in the vault folders of the roots, which lie in the user's folders.
  ::novra::vault::remove_stale_root_temps(*shared->vault);
  shared->modules.value = stores::load_modules_file(stores::modules_file_path());
  return shared;
}

void refresh_device_profile(const std::shared_ptr<AppShared>& shared) {
  device::DeviceProfile profile = device::probe_device_hardware(device::unix_now_ms());
  std::lock_guard lock(shared->device_profile.mutex);
  (void)device::write_device_profile(shared->device_profile.value, std::move(profile));
}

}  // namespace novra::app::startup
