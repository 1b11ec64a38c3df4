#pragma once
// What the vault asks of the parts of the program that are not its own: the
// web view's asset-protocol scope, the root watchers and the state sync. Each
// hook may be left empty, and then does nothing.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "src/app/app_handle.hpp"

namespace novra::app::vault {

struct VaultHooks {
  // Lets the web view load a folder and everything below it; only ever widens.
  std::function<void(const std::filesystem::path& folder)> allow_asset_folder;
  // Restarts the scope's root watchers after its roots changed.
  std::function<void(AppHandle& app, const std::string& scope)> watch_roots;
  // Starts the scope's state sync (a sync that runs already keeps running).
  std::function<void(AppHandle& app, const std::string& scope)> start_sync;
  // Unix milliseconds of the scope's last sync pass, 0 before the first one.
  std::function<std::int64_t(const std::string& scope)> last_sync_ms;
};

}  // namespace novra::app::vault
