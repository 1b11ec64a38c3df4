#pragma once
// The protocol's timing constants, from the WireGuard paper.
#include <chrono>
#include <cstdint>

namespace novra::tunnel::wg {

using namespace std::chrono_literals;

inline constexpr auto kRekeyAfterTime = 120s;
inline constexpr auto kRejectAfterTime = 180s;
inline constexpr auto kRekeyAttemptTime = 90s;
inline constexpr auto kRekeyTimeout = 5s;
inline constexpr auto kKeepaliveTimeout = 10s;
inline constexpr auto kRekeyJitterMax = 333ms;
inline constexpr std::uint64_t kRekeyAfterMessages = std::uint64_t(1) << 60;
// At most this many packets wait for a handshake; older ones are dropped first.
inline constexpr std::size_t kMaxStagedPackets = 128;
// More handshake messages than this per second count as load: then only
// initiations that carry a valid cookie MAC are answered.
inline constexpr int kHandshakesPerSecondUnderLoad = 64;

}  // namespace novra::tunnel::wg
