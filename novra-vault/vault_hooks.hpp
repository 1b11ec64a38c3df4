#pragma once
// What the vault asks of the parts of the program that are not its own: the
// web view's asset-protocol scope. The watching of roots, the state sync and
// the sync time are the service's own; a test may stand in for them. Each
// hook may be left empty.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace novra::vault {

struct VaultHooks {
  // Lets the web view load a folder and everything below it; only ever widens.
  std::function<void(const std::filesystem::path& folder)> allow_asset_folder;
  // In place of the service's own root watchers, state sync and sync time.
  std::function<void(const std::string& scope)> watch_roots;
  std::function<void(const std::string& scope)> start_sync;
  std::function<std::int64_t(const std::string& scope)> last_sync_ms;
};

}  // namespace novra::vault
