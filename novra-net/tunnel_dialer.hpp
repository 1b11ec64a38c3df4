#pragma once
// How the app opens one TCP connection into the studio network: through the
// tunnel helper's loopback data port, with one request line and one reply
// line before the connection carries the destination's bytes.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "novra-net/net_error.hpp"
#include "novra-net/socket_io.hpp"
#include "platform/unique_fd.hpp"

namespace novra::net {

class TunnelDialer {
 public:
  virtual ~TunnelDialer() = default;
  // A connected socket whose next byte comes from the destination.
  [[nodiscard]] virtual std::expected<platform::UniqueFd, NetError> dial(std::string_view host, std::uint16_t port) = 0;
};

// The dialer of one running helper; it never changes once made.
class HelperDialer final : public TunnelDialer {
 public:
  HelperDialer(std::string token, std::uint16_t data_port) : token_(std::move(token)), data_port_(data_port) {}
  [[nodiscard]] std::expected<platform::UniqueFd, NetError> dial(std::string_view host, std::uint16_t port) override;
  std::uint16_t data_port() const { return data_port_; }
  const std::string& token() const { return token_; }

 private:
  std::string token_;
  std::uint16_t data_port_;
};

inline constexpr auto kDataChannelLimit = std::chrono::seconds(5);

// The whole exchange within `limit`, counted from this call.
[[nodiscard]] std::expected<platform::UniqueFd, NetError> data_channel_dial(
    std::string_view token, std::uint16_t data_port, std::string_view host, std::uint16_t port,
    std::chrono::milliseconds limit = kDataChannelLimit);

}  // namespace novra::net
