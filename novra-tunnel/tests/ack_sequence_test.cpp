// Where a pure acknowledgement's sequence number goes when lwIP has moved
// past the peer's window.
#include <gtest/gtest.h>

#include <cstdint>

#include "novra-tunnel/stack/ack_sequence.hpp"

namespace novra::tunnel::stack {
namespace {

TEST(AcknowledgementSequence, StaysInsideThePeersWindow) {
  struct Case {
    std::uint32_t seq, acked, window, want;
  };
  const Case cases[] = {
      {1000, 1000, 0, 1000},                 // nothing in flight, window shut
      {1001, 1000, 0, 1000},                 // one probe byte past a shut window
      {1500, 1000, 65535, 1500},             // data in flight inside the window: unchanged
      {1000 + 70000, 1000, 65535, 66535},    // past the right edge: the edge
      {5, 0xfffffffau, 0, 0xfffffffau},      // the probe wrapped past zero
      {0xfffffff0u, 0xffffff00u, 0x200, 0xfffffff0u},  // inside, across the wrap of the edge
      {999, 1000, 0, 999},                   // behind what the peer acknowledged: left alone
  };
  for (const Case& c : cases)
    EXPECT_EQ(acknowledgement_sequence(c.seq, c.acked, c.window), c.want) << c.seq << " " << c.acked << " " << c.window;
}

}  // namespace
}  // namespace novra::tunnel::stack
