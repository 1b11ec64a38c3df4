#pragma once
// A stand-in for the cloud backend's realtime service: Phoenix channel frames
// (one JSON object per text message) over WebSocket over TLS on 127.0.0.1,
// with a throw-away certificate that clients trust as their CA. It answers
// joins (ok, or a denial the test sets) and heartbeats, and lets the test
// push messages, close or cut the connection, and read back every frame.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace novra::testing {

class FakeRealtime {
 public:
  FakeRealtime();
  ~FakeRealtime();
  FakeRealtime(const FakeRealtime&) = delete;
  FakeRealtime& operator=(const FakeRealtime&) = delete;

  std::string base_url() const;  // "https://127.0.0.1:<port>"
  const std::filesystem::path& ca_file() const;

  // Joins of `topic` are refused with `reason` (none: no reason given).
  void deny(const std::string& topic, std::optional<std::string> reason);
  // Opening handshakes are answered with this HTTP status instead (0: accept).
  void refuse_handshakes(int status);
  // Accepted connections get no TLS handshake at all while set.
  void stall_tls(bool stall);

  // A frame to the open connection.
  void push(const nlohmann::json& frame);
  // A close message to the open connection, or an abrupt end of it.
  void close_connection();
  void cut_connection();

  // Every frame received, in order, on all connections so far.
  std::vector<nlohmann::json> frames() const;
  // The request targets of the accepted WebSocket handshakes.
  std::vector<std::string> handshakes() const;
  std::size_t connections() const;
  // Waits until `ready(frames())` holds or `limit` passes.
  bool wait_for(const std::function<bool(const std::vector<nlohmann::json>&)>& ready,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace novra::testing
