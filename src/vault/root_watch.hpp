#pragma once
// Watching a scope's roots: every change anywhere below a root (its
// ".artistvault" folder too) sends the root's id to one debounce thread, which
// waits for 500 ms without changes and then starts a scan, or queues the
// roots when a scan runs. Each call makes a new generation of watchers; the
// previous debounce thread ends when its watchers are gone.
#include <chrono>
#include <string>

#include "src/app/app_handle.hpp"

namespace novra::app::vault {

inline constexpr std::chrono::milliseconds kRootQuietPeriod{500};

// Never fails: a root that cannot be watched stays unwatched.
void vault_watch_roots(AppHandle& app, const std::string& scope);

}  // namespace novra::app::vault
