#pragma once
// Chip bridge sessions to tools on this machine or the network: a raw TCP
// stream, a WebSocket, or an HTTP base address, one request and one reply
// per send. The registry owns every session; a chip holds at most
// kBridgeChipShare of the kBridgeMaxSessions slots, so one chip cannot use
// them all. Sessions end when the chip closes them, when the chip is removed
// or switched off (close_chip), or with the registry.
//
// Each session keeps its own lock for the whole of one exchange; the
// registry's lock is held only to count, insert, look up or remove.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-core/json_read.hpp"
#include "novra-webint/http_maker.hpp"
#include "novra-webint/webint_error.hpp"

namespace novra::webint {

inline constexpr std::size_t kBridgeMaxSessions = 256;
inline constexpr std::size_t kBridgeChipShare = 64;
inline constexpr std::size_t kBridgeReplyCap = 8388608;

struct BridgeTarget {
  std::string transport;
  std::string host;
  std::uint16_t port = 0;
};

[[nodiscard]] core::json::Result<BridgeTarget> read_bridge_target(core::json::ValueRef v);
[[nodiscard]] std::expected<BridgeTarget, WebintError> bridge_target_from(const nlohmann::json& value);

// localhost, 127.0.0.0/8 or ::1, with or without brackets; no resolution.
bool bridge_loopback_host(std::string_view host);

class BridgeSession;

class BridgeRegistry {
 public:
  // `http_client` builds the client of an "http" session.
  explicit BridgeRegistry(HttpClientMaker http_client);
  ~BridgeRegistry();
  BridgeRegistry(const BridgeRegistry&) = delete;
  BridgeRegistry& operator=(const BridgeRegistry&) = delete;

  // Opens the connection, then takes a slot; the session id.
  [[nodiscard]] std::expected<std::string, core::ApiError> connect(std::string_view owner, const BridgeTarget& target);
  // The owner's session of that id with its target, for a send.
  [[nodiscard]] std::expected<std::shared_ptr<BridgeSession>, core::ApiError> find(std::string_view owner, std::string_view id);
  // Nothing for an unknown id; another chip's session is refused.
  [[nodiscard]] std::expected<void, core::ApiError> close(std::string_view owner, std::string_view id);
  // Ends every session of the chip.
  void close_chip(std::string_view owner);
  std::size_t open_sessions() const;

 private:
  HttpClientMaker http_client_;
  mutable std::mutex mutex_;  // guards sessions_
  std::map<std::string, std::shared_ptr<BridgeSession>, std::less<>> sessions_;
};

const BridgeTarget& bridge_session_target(const BridgeSession& session);
// One exchange under the session's lock.
[[nodiscard]] std::expected<nlohmann::json, core::ApiError> bridge_session_send(BridgeSession& session, const nlohmann::json& data);

}  // namespace novra::webint
