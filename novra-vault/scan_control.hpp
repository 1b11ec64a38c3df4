#pragma once
// Starting, queueing, pausing and finishing the scans of a scope: at most one
// runs per scope, as an abortable task on the service's runtime; requests
// that arrive meanwhile are queued and together cause exactly one follow-up
// scan of every root.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-vault/vault_events.hpp"
#include "novra-vault/vault_service.hpp"

namespace novra::vault {

inline constexpr std::string_view kScanStartedLabel = "Scanning…";
inline constexpr std::string_view kScanQueuedLabel = "Scan queued";
inline constexpr std::string_view kScanPausedLabel = "Scan paused";
inline constexpr std::string_view kScanCompleteLabel = "Scan complete";
inline constexpr std::string_view kScanFailedLabel = "Scan failed";

// Starts a scan, or queues the request ("Scan queued", with the running
// scan's id) while one runs.
[[nodiscard]] std::expected<ScanProgress, core::ApiError> vault_scan_request(VaultService& vault, std::string_view scope,
                                                               std::optional<std::string> root_id, bool index_only);
// Refuses with busy (retryable) while a scan of the scope runs.
[[nodiscard]] std::expected<ScanProgress, core::ApiError> vault_start_scan(VaultService& vault, std::string_view scope,
                                                             std::optional<std::string> root_id, bool index_only);
std::expected<ScanProgress, core::ApiError> vault_scan_set_paused(VaultService& vault, std::string_view scope,
                                                                  bool paused);
// Schedules the scope's one follow-up scan of every root for just after
// `at_unix_ms`, replacing the one scheduled before; cancel_follow_up drops it.
void vault_scan_follow_up(VaultService& vault, std::string_view scope, std::int64_t at_unix_ms);
void vault_scan_cancel_follow_up(VaultService& vault, std::string_view scope);
// The last steps of every scan thread; `store_changed` tells whether the scan
// wrote any index, which is then announced once.
void vault_scan_finish(VaultService& vault, const std::string& scope, const ScanProgress& task, bool store_changed);
// The last steps of a scan thread whose work failed: the scope is idle again,
// the failure is reported (a failed task and a warning), and what was queued
// meanwhile still gets its follow-up. The scan's batches stay written.
void vault_scan_failed(VaultService& vault, const std::string& scope, const ScanProgress& task,
                       std::string_view what);

}  // namespace novra::vault
