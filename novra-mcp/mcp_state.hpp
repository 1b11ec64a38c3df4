#pragma once
// The App MCP server's state: the record of the running server, the session
// gate's cache, the open bridge requests, the chosen cloud company and the
// switch. Every lock here is a leaf lock, held only to copy, take or store
// one value.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/accept_limits.hpp"
#include "novra-mcp/mcp_types.hpp"
#include "novra-mcp/stop_signal.hpp"

namespace novra::mcp {

// A value and the lock that guards it.
template <typename T>
struct Locked {
  mutable std::mutex mutex;
  T value{};
};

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
  // For the request head until the connection has shown the token: an idle
  // socket without it holds a slot for seconds only.
  std::chrono::milliseconds head_timeout{platform::AcceptLimits{}.head_timeout};
  std::size_t max_connections = 64;
  std::chrono::milliseconds accept_backoff{50};
  std::chrono::milliseconds accept_backoff_max{1000};
};

struct McpState {
  Locked<std::optional<McpRunningServer>> running;
  Locked<McpGateCacheEntry> gate_cache;
  Locked<std::unordered_map<std::string, std::shared_ptr<BridgeSlot>>> pending_replies;
  Locked<std::optional<McpCloudCompany>> cloud_company;
  std::atomic<bool> enabled{false};
  std::atomic<bool> starting{false};

  // The wall clock in Unix milliseconds; tests move it.
  std::function<std::uint64_t()> now_ms;
  // How long a bridge request waits for the web interface.
  std::chrono::milliseconds bridge_timeout{30000};
  // Read by each listener as it starts; tests shorten them.
  McpEndpointLimits endpoint_limits;

  // Server tasks and listeners still running, so that an owner can wait for
  // them before it lets the server go.
  std::mutex live_mutex;  // guards tasks and listeners
  std::condition_variable live_cv;
  int tasks = 0;
  int listeners = 0;
};

// Reads agent-mcp.json: a missing, unreadable or invalid document gives
// false. Creates nothing and logs nothing.
bool mcp_read_pref(const std::filesystem::path& path);
// agent-mcp.json as written: {"enabled": <bool>} pretty-printed, no newline
// at the end.
std::string mcp_pref_text(bool enabled);

bool mcp_is_listening(const McpState& state);
std::uint64_t mcp_now_ms(const McpState& state);
void mcp_clear_gate_cache(McpState& state);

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

}  // namespace novra::mcp
