#pragma once
// The watched state of the studio VPN: off, starting, connected,
// reconnecting or blocked, with the error that blocked it and the last peer
// statistics. set_vpn_state is its only writer and wakes the watchers only
// when the value really changed, so repeating the same state sends no event.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "novra-net/net_error.hpp"

namespace novra::net {

enum class VpnStateCode : std::uint8_t { off = 0, starting = 1, connected = 2, reconnecting = 3, blocked = 4 };

std::string_view vpn_state_name(VpnStateCode code);

// As the helper reports it; the endpoint is not kept.
struct PeerStatus {
  std::int64_t handshakeAgeSec = -1;
  std::int64_t rxBytes = 0;
  std::int64_t txBytes = 0;
  friend bool operator==(const PeerStatus&, const PeerStatus&) = default;
};

struct VpnState {
  VpnStateCode state = VpnStateCode::off;
  std::optional<NetError> error;
  std::optional<PeerStatus> peer;
  friend bool operator==(const VpnState&, const VpnState&) = default;
};

// {"state", "error", "peer"} with null for an absent error or peer.
nlohmann::ordered_json vpn_state_to_json(const VpnState& state);

// One value, a version that advances on every real change, and any number of
// watchers that wait for the version to move past what they last saw.
class VpnStateWatch {
 public:
  VpnState get() const;
  std::uint64_t version() const;
  // Replaces the value; advances the version and wakes the watchers only
  // when the value differs. Answers whether it did.
  bool set(VpnState value);
  // Waits until the version differs from `seen` (then stores the new
  // version in it and answers true) or the watch is closed (false).
  bool wait_changed(std::uint64_t& seen) const;
  void close();

 private:
  mutable std::mutex mutex_;  // guards value_, version_ and closed_
  mutable std::condition_variable changed_;
  VpnState value_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
};

void set_vpn_state(VpnStateWatch& watch, VpnStateCode state, std::optional<NetError> error,
                   std::optional<PeerStatus> peer);

}  // namespace novra::net
