#pragma once
// The realtime channel's WebSocket over TLS over TCP. Every step has a time
// limit: resolving and connecting, the TLS and WebSocket handshakes and each
// write; a step that runs out fails like any other error. Reads wait at most
// the time given and may be resumed. Used by one thread at a time.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"

namespace novra::cloud {

struct RtEndpoint {
  std::string host;
  std::uint16_t port = 443;
  // A CA file trusted in place of the system's roots (tests on loopback).
  std::optional<std::filesystem::path> ca_file;
};

// "https://host[:port]" and any trailing "/" of the cloud's base URL.
RtEndpoint rt_endpoint(std::string_view base_url, std::optional<std::filesystem::path> ca_file);

class RtSocket {
 public:
  enum class ReadKind : std::uint8_t { text, close, timeout, other, error };
  struct Read {
    ReadKind kind = ReadKind::timeout;
    std::string text;  // the message, or the error
  };

  // "connect: ...", "invalid dns name", a TLS error, or "handshake: ...".
  [[nodiscard]] static std::expected<std::unique_ptr<RtSocket>, core::ApiError> connect(
      const RtEndpoint& endpoint, std::string_view target, std::chrono::milliseconds limit);
  ~RtSocket();
  RtSocket(const RtSocket&) = delete;
  RtSocket& operator=(const RtSocket&) = delete;

  // One text message; false on any error or when `limit` passes first.
  bool send_text(std::string_view text, std::chrono::milliseconds limit);
  Read read(std::chrono::milliseconds wait);
  // A close message without a status code; errors are ignored.
  void close(std::chrono::milliseconds limit);

  struct State;

 private:
  explicit RtSocket(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace novra::cloud
