#pragma once
// lwIP moves its next sequence number past the byte of every zero-window
// probe it sends, and stamps the pure acknowledgements that follow with it.
// A receiver whose window is shut finds such a segment outside its window
// and drops it whole, acknowledgement included (newer Linux does exactly
// that). If that receiver is itself waiting for our acknowledgement before
// it reads again, the connection stalls for good. Pure acknowledgements are
// therefore sent at the highest sequence the peer's window admits.
#include <cstdint>
#include <span>

namespace novra::tunnel::stack {

// Rewrites, in place, the sequence number of an outgoing IPv4 or IPv6 TCP
// segment that carries only an acknowledgement and lies beyond the window
// its connection's peer last advertised; anything else is left as it is.
// Runs under the stack's core lock (it reads lwIP's connection list).
void keep_acknowledgement_in_window(std::span<std::uint8_t> packet);

// The same rule on the numbers alone: the sequence a pure acknowledgement
// goes out with, given the peer's last acknowledged sequence and window.
std::uint32_t acknowledgement_sequence(std::uint32_t seq, std::uint32_t peer_acked, std::uint32_t peer_window);

}  // namespace novra::tunnel::stack
