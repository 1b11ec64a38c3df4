#pragma once
// The sliding window of received transport counters: a counter is accepted
// once, and only while it lies within the 2,048 counters that end at the
// highest seen (the bit ring of RFC 6479 with one spare 64-bit word, so that
// moving the window clears whole words).
#include <array>
#include <cstdint>

namespace novra::tunnel::noise {

inline constexpr std::uint64_t kReplayWindow = 2048;
// Past this many messages a key is never used again.
inline constexpr std::uint64_t kRejectAfterMessages = ~std::uint64_t(0) - (std::uint64_t(1) << 13);

class ReplayWindow {
 public:
  // Checks and records `counter`; false for a replay, a counter too old or
  // one past the limit.
  [[nodiscard]] bool accept(std::uint64_t counter);

 private:
  static constexpr std::uint64_t kWordBits = 64;
  static constexpr std::uint64_t kWords = kReplayWindow / kWordBits + 1;
  std::uint64_t last_ = 0;  // highest counter accepted + 1; 0 before the first
  std::array<std::uint64_t, kWords> ring_{};
};

}  // namespace novra::tunnel::noise
