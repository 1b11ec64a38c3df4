/*
 * Puts this process's server entry into the discovery document on disk and takes it out again.
 * Publishing confirms the session through the gate, fills an entry from the identity, session,
 * port and token, and stores it; unpublishing drops the entry by process id and port. Both create
 * the folder first, then hold the document's lock over the whole read, prune, change and write.
 */
#include "src/mcp/discovery_publish.hpp"

#include <unistd.h>

#include "novra-core/timefmt.hpp"
#include "novra-stores/paths.hpp"
#include "src/app/build_constants.hpp"
#include "novra-cloud/cloud_context.hpp"
#include "src/mcp/discovery.hpp"
#include "src/mcp/session_gate.hpp"

namespace novra::app::mcp {

std::expected<McpSession, McpError> mcp_discovery_publish(AppHandle& app, const std::string& token,
                                                             std::uint16_t port) {
  auto identity = mcp_gate_check(app);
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
  // Read again because the gate check may wait on a server and the session can end meanwhile. This
  // copy sets the entry's session fields and is what the caller gets back.
  auto session = mcp_session_snapshot(app);
  if (!session) return std::unexpected(McpError{"signed out during start"});

  DiscoveryEntry entry;
  entry.pid = static_cast<std::uint32_t>(::getpid());
  entry.buildType = std::string(kBuildType);
  entry.appVersion = std::string(kAppVersion);
  entry.port = port;
  entry.token = token;
  entry.loggedInUser = DiscoveryUser{identity->username, identity->displayName, identity->email};
  entry.session = std::string(session_kind_name(session->kind));
  if (session->kind == McpSessionKind::studio) {
    entry.serverUrl = session->identity;
  } else if (auto cloud = app.state ? app.state->get<cloud::CloudContext>() : nullptr) {
    entry.cloudUrl = cloud->endpoint().base_url;
  }
  entry.engineApi = std::string(kEngineApiVersion);
  std::int64_t now = core::now_unix_ms();
  // A clock set before 1970 gives a negative number, which the unsigned field would turn into a
  // huge one, so 0 is stored.
  entry.startedAt = now < 0 ? 0 : static_cast<std::uint64_t>(now);

  const std::filesystem::path doc = stores::discovery_path();
  if (auto made = discovery_create_folder(doc); !made) return std::unexpected(made.error());
  auto lock = discovery_lock_acquire(discovery_lock_path(doc));
  if (!lock) return std::unexpected(lock.error());
  DiscoveryDoc d = discovery_read(doc);
  discovery_prune(d);
  // The process keeps at most one entry: one left by an earlier start, whatever its port, goes
  // before the new one is added.
  std::erase_if(d.entries, [&](const DiscoveryEntry& e) { return e.pid == entry.pid; });
  d.entries.push_back(std::move(entry));
  d.version = 1;
  if (auto written = discovery_write(doc, d); !written) return std::unexpected(written.error());
  return *session;
}

void mcp_discovery_unpublish(std::uint16_t port) {
  const std::filesystem::path doc = stores::discovery_path();
  const auto pid = static_cast<std::uint32_t>(::getpid());
  if (!discovery_create_folder(doc)) return;
  auto lock = discovery_lock_acquire(discovery_lock_path(doc));
  if (!lock) return;
  DiscoveryDoc d = discovery_read(doc);
  discovery_prune(d);
  // The port must match too, because this can run in the background after a newer start has
  // published. With 5001 stopped and 5002 just started, only the 5001 entry goes.
  std::erase_if(d.entries, [&](const DiscoveryEntry& e) { return e.pid == pid && e.port == port; });
  d.version = 1;
  (void)discovery_write(doc, d);
}

std::expected<void, McpError> mcp_discovery_remove_own_entries() {
  return discovery_remove_entry(stores::discovery_path(), static_cast<std::uint32_t>(::getpid()));
}

}  // namespace novra::app::mcp
