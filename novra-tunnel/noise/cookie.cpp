#include "novra-tunnel/noise/cookie.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "novra-tunnel/noise/messages.hpp"

namespace novra::tunnel::noise {

namespace {

std::span<const std::uint8_t> label(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Offsets of mac1 and mac2: the MACs are the last 32 bytes of both message kinds.
std::size_t mac1_offset(std::span<const std::uint8_t> msg) { return msg.size() - 32; }
std::size_t mac2_offset(std::span<const std::uint8_t> msg) { return msg.size() - 16; }

}  // namespace

CookieGenerator::CookieGenerator(const Key32& peer_public)
    : mac1_key_(blake2s_256({label("mac1----"), peer_public})),
      cookie_key_(blake2s_256({label("cookie--"), peer_public})) {}

void CookieGenerator::add_macs(std::span<std::uint8_t> msg, Clock::time_point now) {
  assert(msg.size() >= 32);  // only whole handshake messages carry MACs
  std::size_t m1 = mac1_offset(msg), m2 = mac2_offset(msg);
  Mac16 mac1 = blake2s_mac(mac1_key_, msg.first(m1));
  std::memcpy(msg.data() + m1, mac1.data(), 16);
  last_mac1_ = mac1;
  sent_ = true;
  if (cookie_ && now - cookie_at_ < kCookieLifetime) {
    Mac16 mac2 = blake2s_mac(*cookie_, msg.first(m2));
    std::memcpy(msg.data() + m2, mac2.data(), 16);
  } else {
    std::memset(msg.data() + m2, 0, 16);
  }
}

bool CookieGenerator::consume_reply(std::span<const std::uint8_t> reply, Clock::time_point now) {
  if (!sent_ || reply.size() != kCookieReplySize) return false;
  Mac16 cookie;
  std::span<const std::uint8_t, 24> nonce(reply.data() + kCookieNonce, 24);
  if (!xaead_open(cookie_key_, nonce, reply.subspan(kCookieSealed, 32), last_mac1_, cookie.data())) return false;
  cookie_ = cookie;
  cookie_at_ = now;
  return true;
}

CookieChecker::CookieChecker(const Key32& our_public)
    : mac1_key_(blake2s_256({label("mac1----"), our_public})),
      cookie_key_(blake2s_256({label("cookie--"), our_public})) {}

bool CookieChecker::mac1_valid(std::span<const std::uint8_t> msg) const {
  if (msg.size() < 32) return false;
  std::size_t m1 = mac1_offset(msg);
  Mac16 want = blake2s_mac(mac1_key_, msg.first(m1));
  return equal_bytes(want, msg.subspan(m1, 16));
}

Mac16 CookieChecker::cookie_for(std::span<const std::uint8_t> source, Clock::time_point now) {
  if (!have_secret_ || now - secret_at_ >= kCookieLifetime) {
    random_bytes(secret_);
    secret_at_ = now;
    have_secret_ = true;
  }
  return blake2s_mac(secret_, source);
}

bool CookieChecker::mac2_valid(std::span<const std::uint8_t> msg, std::span<const std::uint8_t> source,
                               Clock::time_point now) {
  if (msg.size() < 32) return false;
  std::size_t m2 = mac2_offset(msg);
  Mac16 cookie = cookie_for(source, now);
  Mac16 want = blake2s_mac(cookie, msg.first(m2));
  return equal_bytes(want, msg.subspan(m2, 16));
}

std::vector<std::uint8_t> CookieChecker::make_reply(std::span<const std::uint8_t> msg, std::uint32_t receiver,
                                                     std::span<const std::uint8_t> source, Clock::time_point now) {
  std::vector<std::uint8_t> reply(kCookieReplySize, 0);
  reply[0] = std::uint8_t(MessageType::CookieReply);
  store_le32(reply.data() + kCookieReceiver, receiver);
  random_bytes(std::span(reply).subspan(kCookieNonce, 24));
  Mac16 cookie = cookie_for(source, now);
  std::span<const std::uint8_t, 24> nonce(reply.data() + kCookieNonce, 24);
  xaead_seal(cookie_key_, nonce, cookie, msg.subspan(mac1_offset(msg), 16), reply.data() + kCookieSealed);
  return reply;
}

}  // namespace novra::tunnel::noise
