#pragma once
// Watching a scope's roots: every change below a root (its ".artistvault"
// folder too, but not the state folder, which the state sync watches) notes
// the root's id and restarts a debounce on the service's runtime, which after
// 500 ms without changes (on the runtime's clock) starts a scan, or queues
// the roots when a scan runs. Each call makes a new generation of watchers;
// the previous one's pending run goes with its watchers.
#include <chrono>
#include <string>


namespace novra::vault {

class VaultService;

inline constexpr std::chrono::milliseconds kRootQuietPeriod{500};

// Never fails: a root that cannot be watched stays unwatched.
void vault_watch_roots(VaultService& vault, const std::string& scope);

}  // namespace novra::vault
