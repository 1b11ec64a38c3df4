/*
 * Keeps the latest VPN state behind a mutex, lets threads wait for it to change, and renders a
 * state as JSON. A reader remembers the version it last saw, passes it to wait_changed and then
 * calls get. States are not queued, so a slow reader skips those in between and finds the newest.
 */
#include "novra-net/vpn_state.hpp"

#include <nlohmann/json.hpp>

namespace novra::net {

std::string_view vpn_state_name(VpnStateCode code) {
  switch (code) {
    case VpnStateCode::off: return "off";
    case VpnStateCode::starting: return "starting";
    case VpnStateCode::connected: return "connected";
    case VpnStateCode::reconnecting: return "reconnecting";
    case VpnStateCode::blocked: return "blocked";
  }
  return "off";
}

nlohmann::ordered_json vpn_state_to_json(const VpnState& s) {
  nlohmann::ordered_json j;
  j["state"] = vpn_state_name(s.state);
  j["error"] = s.error ? net_error_to_json(*s.error) : nlohmann::ordered_json(nullptr);
  if (s.peer) {
    nlohmann::ordered_json p;
    p["handshakeAgeSec"] = s.peer->handshakeAgeSec;
    p["rxBytes"] = s.peer->rxBytes;
    p["txBytes"] = s.peer->txBytes;
    j["peer"] = std::move(p);
  } else {
    j["peer"] = nullptr;
  }
  return j;
}

VpnState VpnStateWatch::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

std::uint64_t VpnStateWatch::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

bool VpnStateWatch::set(VpnState value) {
  std::lock_guard lock(mutex_);
  // NetError's equality compares details only where the code carries one.
  bool changed = !(value == value_);
  // Stored even when it compares equal, so error details that equality ignores are still
  // refreshed, without waking anyone.
  value_ = std::move(value);
  if (!changed) return false;
  ++version_;
  changed_.notify_all();
  return true;
}

bool VpnStateWatch::wait_changed(std::uint64_t& seen) const {
  std::unique_lock lock(mutex_);
  // The condition is also tested before sleeping, so a change made between two calls is not
  // missed.
  changed_.wait(lock, [&] { return closed_ || version_ != seen; });
  // An unseen change wins over closing: with seen at 4 and version_ at 5, a closed watch answers
  // true once, then false.
  if (version_ == seen) return false;
  seen = version_;
  return true;
}

void VpnStateWatch::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

void set_vpn_state(VpnStateWatch& watch, VpnStateCode state, std::optional<NetError> error,
                   std::optional<PeerStatus> peer) {
  watch.set(VpnState{.state = state, .error = std::move(error), .peer = peer});
}

}  // namespace novra::net
