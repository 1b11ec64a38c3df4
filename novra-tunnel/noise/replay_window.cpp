/*
 * Accepts each transport counter once by marking its bit in a ring of words that moves with the
 * highest counter.
 */
#include "novra-tunnel/noise/replay_window.hpp"

namespace novra::tunnel::noise {

bool ReplayWindow::accept(std::uint64_t counter) {
  if (counter >= kRejectAfterMessages) return false;
  std::uint64_t next = counter + 1;
  std::uint64_t index = counter / kWordBits;
  if (next > last_) {
    std::uint64_t current = last_ == 0 ? 0 : (last_ - 1) / kWordBits;
    std::uint64_t diff = index - current;
    if (diff > kWords) diff = kWords;
    // Clears the words newly entered: going from counter 0 to 130 clears words 1 and 2.
    for (std::uint64_t i = 1; i <= diff; ++i) ring_[(current + i) % kWords] = 0;
    last_ = next;
  } else if (last_ - next >= kReplayWindow) {
    return false;
  }
  std::uint64_t bit = std::uint64_t(1) << (counter % kWordBits);
  std::uint64_t& word = ring_[index % kWords];
  if (word & bit) return false;
  word |= bit;
  return true;
}

}  // namespace novra::tunnel::noise
