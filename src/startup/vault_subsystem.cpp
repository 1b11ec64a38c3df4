#include "novra-vault/vault_roots.hpp"
#include "novra-vault/vault_service.hpp"
#include "src/startup/subsystems.hpp"
#include "src/vault/vault_events_sink.hpp"

namespace novra::app::startup {
namespace {

// The artist vault: its service over the stored scopes, whose folders the
// asset scheme may serve; a scope's watch and sync start when a module asks.
class VaultSubsystem final : public Subsystem {
 public:
  explicit VaultSubsystem(ProgramParts& parts) {
    shell::AssetScope* asset_scope = &parts.asset_scope;
    auto service = std::make_shared<::novra::vault::VaultService>(::novra::vault::VaultDeps{
        .scopes = parts.shared->vault,
        .events = std::make_shared<vault::VaultEventsToPages>(parts.shell.get()),
        .runtime = parts.runtime,
        .hooks = {.allow_asset_folder = [asset_scope](const std::filesystem::path& folder) { asset_scope->allow(folder); }}});
    parts.state->manage(service);
    parts.chips.modules->start_vault_scope = [service](const std::string& scope) {
      service->watch_roots(scope);
      service->start_sync(scope);
    };
    parts.allow_asset_scope = [service] { ::novra::vault::vault_allow_asset_scope(*service); };
  }
};

}  // namespace

SubsystemBuilt make_vault_subsystem(ProgramParts& parts) { return std::make_unique<VaultSubsystem>(parts); }

}  // namespace novra::app::startup
