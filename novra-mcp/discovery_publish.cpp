/*
 * Adds this process's entry to the discovery document when its endpoint starts and takes it out
 * again when it stops. Publishing checks the sign-in first and touches the document only once the
 * entry is complete, so a refused start leaves the file as it was. Each edit holds the lock file
 * from the read to the write, because other instances change the same document.
 */
#include "novra-mcp/discovery_publish.hpp"

#include <unistd.h>

#include "novra-core/timefmt.hpp"
#include "novra-core/try.hpp"
#include "novra-mcp/discovery.hpp"
#include "novra-mcp/session_gate.hpp"

namespace novra::mcp {

std::expected<McpSession, McpError> mcp_discovery_publish(McpContext& ctx, const std::string& token,
                                                          std::uint16_t port) {
  auto identity = mcp_gate_check(ctx);
  if (!identity) {
    switch (identity.error().kind) {
      case McpGateFailureKind::not_signed_in:
        return std::unexpected(McpError{"signed out during start"});
      case McpGateFailureKind::refused:
        return std::unexpected(McpError{"session refused: " + identity.error().message});
      case McpGateFailureKind::offline:
        return std::unexpected(McpError{"server unreachable: " + identity.error().message});
    }
  }
  // The session is read separately from the gate check and may have ended in between, so its
  // absence is handled as a sign-out too.
  auto session = mcp_session_snapshot(ctx.host);
  if (!session) return std::unexpected(McpError{"signed out during start"});

  DiscoveryEntry entry;
  entry.pid = static_cast<std::uint32_t>(::getpid());
  entry.buildType = std::string(kBuildType);
  entry.appVersion = std::string(app_version());
  entry.port = port;
  entry.token = token;
  entry.loggedInUser = DiscoveryUser{identity->username, identity->displayName, identity->email};
  entry.session = std::string(session_kind_name(session->kind));
  // Only one address is filled in. For other kinds serverUrl is still written, as an empty string,
  // because read_entry requires it.
  if (session->kind == McpSessionKind::studio) entry.serverUrl = session->identity;
  else entry.cloudUrl = ctx.host.cloud_url();
  entry.engineApi = ctx.config.engine_api;
  std::int64_t now = core::now_unix_ms();
  // A clock set before 1970 gives a negative time, which the cast alone would turn into a huge
  // number.
  entry.startedAt = now < 0 ? 0 : static_cast<std::uint64_t>(now);

  const std::filesystem::path& doc = ctx.config.discovery_file;
  TRY(discovery_create_folder(doc));
  auto lock = TRY(discovery_lock_acquire(discovery_lock_path(doc)));
  DiscoveryDoc d = discovery_read(doc);
  discovery_prune(d);
  // A process has one entry at most: publishing again replaces its old port and token.
  std::erase_if(d.entries, [&](const DiscoveryEntry& e) { return e.pid == entry.pid; });
  d.entries.push_back(std::move(entry));
  d.version = 1;
  TRY(discovery_write(doc, d));
  return *session;
}

// Best effort: it returns nothing, and a failed step leaves the entry for a later prune once this
// process has ended.
void mcp_discovery_unpublish(const std::filesystem::path& doc, std::uint16_t port) {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  if (!discovery_create_folder(doc)) return;
  auto lock = discovery_lock_acquire(discovery_lock_path(doc));
  if (!lock) return;
  DiscoveryDoc d = discovery_read(doc);
  discovery_prune(d);
  // The port must match too. If this process has already published again on 5001, a late call for
  // 5000 leaves the new entry in place.
  std::erase_if(d.entries, [&](const DiscoveryEntry& e) { return e.pid == pid && e.port == port; });
  d.version = 1;
  (void)discovery_write(doc, d);
}

// Unlike unpublishing, this ignores the port and reports failures to the caller.
std::expected<void, McpError> mcp_discovery_remove_own_entries(const std::filesystem::path& doc) {
  return discovery_remove_entry(doc, static_cast<std::uint32_t>(::getpid()));
}

}  // namespace novra::mcp
