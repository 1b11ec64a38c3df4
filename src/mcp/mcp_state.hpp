#pragma once
// The App MCP server's managed state and its lifecycle: it runs while App MCP
// is switched on, a team-server or cloud session exists and a start has
// succeeded. Every lock here is a leaf lock, held only to copy, take or store
// one value.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "src/app/app_handle.hpp"
#include "src/app/app_state.hpp"
#include "src/mcp/mcp_types.hpp"
#include "src/mcp/stop_signal.hpp"

namespace novra::app::mcp {

struct McpRunningServer {
  McpSession session;
  std::string token;  // 64 lower-case hex digits, new at every start
  StopSender shutdown;
  std::uint16_t port = 0;
};

struct McpGateCacheEntry {
  std::optional<McpSession> sessionKey;
  std::optional<McpIdentity> confirmedIdentity;  // stored without company
  std::uint64_t checkedAtMs = 0;
};

// The answer to one app-bridge request: a value, or a failure text.
struct BridgeAnswer {
  bool ok = true;
  nlohmann::json value;
  std::string error;
};

// The sending side of one pending bridge request; the waiter holds the same
// slot and sleeps on it.
struct BridgeSlot {
  std::mutex mutex;  // guards answer and closed
  std::condition_variable cv;
  std::optional<BridgeAnswer> answer;
  bool closed = false;

  void deliver(BridgeAnswer a);
  void close();
};

// How the endpoint guards its descriptors: a request's header (and then its
// body) must arrive within `read_timeout`, at most `max_connections` are open
// at once, and a failed accept waits from `accept_backoff` up to
// `accept_backoff_max` before it accepts again.
struct McpEndpointLimits {
  std::chrono::milliseconds read_timeout{30000};
  std::size_t max_connections = 64;
  std::chrono::milliseconds accept_backoff{50};
  std::chrono::milliseconds accept_backoff_max{1000};
};

struct McpState {
  Guarded<std::optional<McpRunningServer>> running;
  Guarded<McpGateCacheEntry> gate_cache;
  Guarded<std::unordered_map<std::string, std::shared_ptr<BridgeSlot>>> pending_replies;
  Guarded<std::optional<McpCloudCompany>> cloud_company;
  std::atomic<bool> enabled{false};
  std::atomic<bool> starting{false};

  // The wall clock in Unix milliseconds; tests move it.
  std::function<std::uint64_t()> now_ms;
  // How long a bridge request waits for the web interface.
  std::chrono::milliseconds bridge_timeout{30000};
  // Read by each listener as it starts; tests shorten them.
  McpEndpointLimits endpoint_limits;

  // Server tasks and listeners still running, so that an owner can wait for
  // them before it lets the application handle go.
  std::mutex live_mutex;  // guards tasks and listeners
  std::condition_variable live_cv;
  int tasks = 0;
  int listeners = 0;
};

// Reads agent-mcp.json: a missing, unreadable or invalid document gives
// false. Creates nothing and logs nothing.
bool mcp_read_pref(const std::filesystem::path& path);
// The state as start-up creates it: nothing running, `enabled` from the
// preference document under the data root.
std::shared_ptr<McpState> mcp_state_create();

std::shared_ptr<McpState> mcp_state_of(const AppHandle& app);

struct CloudUser {
  std::string user_id;
  std::optional<std::string> email;
};
// The signed-in cloud user; none when signed out or no cloud is wired.
std::optional<CloudUser> cloud_session_user(const AppHandle& app);
// The team-server session's URL as stored, when one is set.
std::optional<std::string> team_server_url(const AppHandle& app);

// A team-server session wins over a cloud session.
std::optional<McpSession> mcp_session_snapshot(const AppHandle& app);
bool mcp_is_listening(const McpState& state);

// Starts a server task when switched on, not listening and a session exists.
// Never waits.
void mcp_ensure_running(AppHandle& app);
// The start itself: bind, token, discovery entry, listener. Runs on the
// blocking pool.
void mcp_server_task(AppHandle* app);
// Takes the running record out, signals the listener, removes the discovery
// entry in the background. Never waits for the listener.
void mcp_stop(AppHandle& app, std::string_view reason);
void mcp_stop_later(AppHandle& app, std::string reason);
// A listener that ended without being stopped: its record (the one holding
// the sender of `stop`) is stopped, so the status never reports a listener
// that is gone. A later run's record is left alone.
void mcp_listener_ended(AppHandle& app, const std::shared_ptr<StopFlag>& stop);
// What the team-server session change and the cloud session change call.
void mcp_on_cloud_session_changed(AppHandle& app);

// Two random version-4 UUIDs in their simple form, one after the other.
std::string mcp_make_token();

// Blocks until the background tasks of this state (starts, stops, discovery
// changes) have ended, or the limit passes; true when none is left.
bool mcp_wait_tasks(McpState& state, std::chrono::milliseconds limit);
// The same, listeners included: nothing of the state runs any more.
bool mcp_wait_quiet(McpState& state, std::chrono::milliseconds limit);

// Counts a background task (or a listener) as live for as long as it exists.
class LiveTask {
 public:
  explicit LiveTask(std::shared_ptr<McpState> state, bool listener = false);
  ~LiveTask();
  LiveTask(const LiveTask&) = delete;
  LiveTask& operator=(const LiveTask&) = delete;

 private:
  std::shared_ptr<McpState> state_;
  bool listener_;
};

}  // namespace novra::app::mcp
