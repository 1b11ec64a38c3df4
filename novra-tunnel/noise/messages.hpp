#pragma once
// The four WireGuard message types and their fixed layouts. Integers are
// little-endian; a message whose length or type byte does not fit is dropped.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace novra::tunnel::noise {

enum class MessageType : std::uint8_t { Initiation = 1, Response = 2, CookieReply = 3, Transport = 4 };

inline constexpr std::size_t kInitiationSize = 148;
inline constexpr std::size_t kResponseSize = 92;
inline constexpr std::size_t kCookieReplySize = 64;
inline constexpr std::size_t kTransportHeader = 16;
inline constexpr std::size_t kTransportMinSize = 32;  // header and the tag of an empty payload

// Offsets inside the messages.
inline constexpr std::size_t kInitSender = 4, kInitEphemeral = 8, kInitStatic = 40, kInitTimestamp = 88,
                             kInitMac1 = 116, kInitMac2 = 132;
inline constexpr std::size_t kRespSender = 4, kRespReceiver = 8, kRespEphemeral = 12, kRespEmpty = 44,
                             kRespMac1 = 60, kRespMac2 = 76;
inline constexpr std::size_t kCookieReceiver = 4, kCookieNonce = 8, kCookieSealed = 32;
inline constexpr std::size_t kTransportReceiver = 4, kTransportCounter = 8;

// The type of a message whose size fits its type (and whose reserved bytes
// are zero), or none.
std::optional<MessageType> message_type(std::span<const std::uint8_t> msg);

std::uint32_t load_le32(const std::uint8_t* p);
std::uint64_t load_le64(const std::uint8_t* p);
void store_le32(std::uint8_t* p, std::uint32_t v);
void store_le64(std::uint8_t* p, std::uint64_t v);

}  // namespace novra::tunnel::noise
