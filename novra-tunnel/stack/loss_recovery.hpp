#pragma once
// The sending side's recovery from lost segments, which lwIP's sender lacks.
//
// lwIP resends only the first unacknowledged segment on three duplicate
// acknowledgements, counts an acknowledgement as a duplicate only while the
// peer's window stays the same (a peer may grow it as it goes), ends its fast
// recovery at the first acknowledgement that moves, and ignores the peer's
// selective acknowledgements. With more than one loss in a window, or a
// window that moves, the rest waits for the retransmission timeout.
//
// Here every segment that arrives for a connection is read before lwIP takes
// it: the blocks the peer acknowledged selectively are kept, and a segment
// with more than two segments' worth acknowledged above it is taken as lost
// and sent again at once, once per recovery. lwIP's own fast retransmit is
// held off. A recovery lasts until everything sent before it is
// acknowledged; meanwhile what the peer holds above the gap does not count
// as in flight, so new segments keep going. The window is cut to 0.7 once
// for a recovery, unless the round trip shows no queue building (a loss of
// the line's, not of a full queue). A resent segment counts as lost again
// once what was sent after it arrives; and when the acknowledgements stop
// while segments are out, the last one is sent again, so that the peer's
// answer tells what is missing at the tail.
//
// When the peer reports that every segment a recovery resent arrived twice,
// they were late, not lost: the cut is taken back, and more reordering is
// allowed before a segment is taken as lost.
//
// The timeout itself gets a floor: lwIP's estimate from round trips of under
// one of its ticks comes to a tick or two, which a busy machine's pause alone
// outlasts.
#include <cstdint>

struct tcp_pcb;

namespace novra::tunnel::stack {

// Totals over every connection since the process started; under the core lock.
struct RecoveryCounters {
  std::uint64_t resent = 0;    // segments resent on selective acknowledgements
  std::uint64_t timeouts = 0;  // retransmission timeouts lwIP took
  std::uint64_t probes = 0;    // tails sent again when the acknowledgements stopped
  std::uint64_t undone = 0;    // recoveries whose resent segments all proved only late
  std::uint64_t kept = 0;      // recoveries that kept the window, as no queue was building
};
const RecoveryCounters& recovery_counters();

// The lowest retransmission timeout, and the first (before any round trip
// was timed), in milliseconds.
inline constexpr unsigned kMinRetransmissionTimeoutMs = 200;
inline constexpr unsigned kInitialRetransmissionTimeoutMs = 1000;
// The tail is probed after twice the round trip, and never sooner than this.
inline constexpr unsigned kMinProbeTimeoutMs = 10;

// Gives a new connection its recovery state (freed with the connection).
void attach_recovery(tcp_pcb* pcb);
// After lwIP ran (input or timers): keeps each connection's timeout at the
// floor and counts the timeouts taken.
void after_stack_ran();

}  // namespace novra::tunnel::stack
