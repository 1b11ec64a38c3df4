#pragma once
// The two MACs of handshake messages and the cookie mechanism that lets a
// responder under load ask an initiator to prove its address first.
//   mac1 = MAC(HASH("mac1----" || receiver's public key), message up to mac1)
//   mac2 = MAC(cookie, message up to mac2), zero without a fresh cookie
//   cookie = MAC(responder's secret, sender's address), the secret changing every 120 s
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "novra-tunnel/noise/blake2s.hpp"
#include "novra-tunnel/noise/primitives.hpp"

namespace novra::tunnel::noise {

using Clock = std::chrono::steady_clock;

inline constexpr auto kCookieLifetime = std::chrono::seconds(120);

// The sending side: adds both MACs to our handshake messages and reads the
// cookie replies the peer answers them with.
class CookieGenerator {
 public:
  explicit CookieGenerator(const Key32& peer_public);
  // `msg` is a whole initiation or response; writes its mac1 and mac2.
  void add_macs(std::span<std::uint8_t> msg, Clock::time_point now);
  // A cookie reply to the last message we sent; false when it does not open.
  [[nodiscard]] bool consume_reply(std::span<const std::uint8_t> reply, Clock::time_point now);

 private:
  Hash32 mac1_key_;
  Key32 cookie_key_;
  Mac16 last_mac1_{};
  bool sent_ = false;
  std::optional<Mac16> cookie_;
  Clock::time_point cookie_at_{};
};

// The receiving side: checks the MACs of messages sent to us and makes
// cookie replies when we are under load.
class CookieChecker {
 public:
  explicit CookieChecker(const Key32& our_public);
  // False for anything shorter than the two MACs.
  [[nodiscard]] bool mac1_valid(std::span<const std::uint8_t> msg) const;
  // `source` is the sender's address and port as bytes.
  [[nodiscard]] bool mac2_valid(std::span<const std::uint8_t> msg, std::span<const std::uint8_t> source,
                                Clock::time_point now);
  std::vector<std::uint8_t> make_reply(std::span<const std::uint8_t> msg, std::uint32_t receiver,
                                       std::span<const std::uint8_t> source, Clock::time_point now);

 private:
  Mac16 cookie_for(std::span<const std::uint8_t> source, Clock::time_point now);

  Hash32 mac1_key_;
  Key32 cookie_key_;
  Key32 secret_{};
  Clock::time_point secret_at_{};
  bool have_secret_ = false;
};

}  // namespace novra::tunnel::noise
