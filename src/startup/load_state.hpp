#pragma once
// The local data the program starts with, read from the data root.
#include <filesystem>
#include <memory>

#include "src/app/app_state.hpp"

namespace novra::app::startup {

// Scope folders under <artistvault>/scopes whose names the scope rule keeps
// exactly as they are, "main" excepted, in listing order.
std::vector<std::string> usable_scope_names(const std::filesystem::path& scopes_dir);

// Settings, device profile, knowledge index, the main vault store and every
// scope store on disk, and the modules document; nothing here stops the start.
std::shared_ptr<AppShared> load_app_shared();

// Probes the hardware once and stores the profile in memory and on disk.
void refresh_device_profile(const std::shared_ptr<AppShared>& shared);

}  // namespace novra::app::startup
