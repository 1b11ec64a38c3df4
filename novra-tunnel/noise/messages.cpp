/*
 * Classifies incoming messages by type byte and size, and converts little-endian integers to and
 * from message bytes.
 */
#include "novra-tunnel/noise/messages.hpp"

namespace novra::tunnel::noise {

std::optional<MessageType> message_type(std::span<const std::uint8_t> msg) {
  // The length test comes first because the four bytes are read right after it.
  if (msg.size() < 4 || msg[1] != 0 || msg[2] != 0 || msg[3] != 0) return std::nullopt;
  switch (msg[0]) {
    case 1:
      if (msg.size() == kInitiationSize) return MessageType::Initiation;
      break;
    case 2:
      if (msg.size() == kResponseSize) return MessageType::Response;
      break;
    case 3:
      if (msg.size() == kCookieReplySize) return MessageType::CookieReply;
      break;
    case 4:
      // The payload is padded to 16 bytes by the sender; any length past the header is read.
      if (msg.size() >= kTransportMinSize) return MessageType::Transport;
      break;
  }
  return std::nullopt;
}

std::uint32_t load_le32(const std::uint8_t* p) {
  // Built byte by byte, so alignment and host byte order do not matter: 78 56 34 12 gives
  // 0x12345678. The casts keep the shift by 24 out of signed int.
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The upper half is widened before the shift, as 32 bits cannot be shifted by 32.
std::uint64_t load_le64(const std::uint8_t* p) { return load_le32(p) | std::uint64_t(load_le32(p + 4)) << 32; }

void store_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

void store_le64(std::uint8_t* p, std::uint64_t v) {
  store_le32(p, std::uint32_t(v));
  store_le32(p + 4, std::uint32_t(v >> 32));
}

}  // namespace novra::tunnel::noise
