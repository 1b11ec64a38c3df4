/*
 * Lowers the sequence number of an outgoing pure acknowledgement to the edge of the peer's window.
 * The packet is parsed and filtered first, then matched to its lwIP connection, whose last
 * acknowledged sequence and window give the limit; only a changed number is written back, together
 * with its checksum.
 */
#include "novra-tunnel/stack/ack_sequence.hpp"

#include <lwip/priv/tcp_priv.h>
#include <lwip/tcp.h>

#include <cstring>

namespace novra::tunnel::stack {

namespace {

constexpr std::uint8_t kProtoTcp = 6;
constexpr std::uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kAck = 0x10;

std::uint16_t load16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
std::uint32_t load32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
void store16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}
void store32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (24 - 8 * i));
}

// One's-complement update of a checksum after a 32-bit field changed.
std::uint16_t checksum_after(std::uint16_t sum, std::uint32_t before, std::uint32_t after) {
  std::uint32_t s = std::uint16_t(~sum);
  // Adds the complement of the old halves and the new halves, then folds the carries. With sum
  // 0x1234, going from 1001 to 1000 gives 0x1235: the field drops by one and the checksum rises by
  // one.
  for (std::uint32_t word : {~before >> 16, ~before & 0xffff, after >> 16, after & 0xffff}) s += word & 0xffff;
  while (s >> 16) s = (s & 0xffff) + (s >> 16);
  return std::uint16_t(~s);
}

// The signed difference keeps the order right across the 32-bit wrap: 5 counts as after
// 0xfffffffe.
bool seq_after(std::uint32_t a, std::uint32_t b) { return std::int32_t(a - b) > 0; }

}  // namespace

std::uint32_t acknowledgement_sequence(std::uint32_t seq, std::uint32_t peer_acked, std::uint32_t peer_window) {
  // With 1000 acknowledged and a window of 0, the edge is 1000, so a sequence of 1001 goes out as
  // 1000 while 1000 stays.
  std::uint32_t edge = peer_acked + peer_window;
  return seq_after(seq, edge) ? edge : seq;
}

void keep_acknowledgement_in_window(std::span<std::uint8_t> packet) {
  if (packet.empty()) return;
  std::size_t ip_header = 0, total = 0;
  std::uint8_t protocol = 0;
  switch (packet[0] >> 4) {
    case 4:
      if (packet.size() < 20) return;
      ip_header = std::size_t(packet[0] & 0x0f) * 4;
      total = load16(&packet[2]);
      protocol = packet[9];
      break;
    case 6:
      // lwIP sends TCP directly behind the fixed header.
      if (packet.size() < 40) return;
      ip_header = 40;
      total = 40 + std::size_t(load16(&packet[4]));
      protocol = packet[6];
      break;
    default: return;
  }
  // Ensures a full 20-byte TCP header lies inside the packet before its fields are read below.
  if (protocol != kProtoTcp || total > packet.size() || ip_header + 20 > total) return;
  std::uint8_t* tcp = packet.data() + ip_header;
  std::size_t tcp_header = std::size_t(tcp[12] >> 4) * 4;
  std::uint8_t flags = tcp[13];
  if (tcp_header < 20 || ip_header + tcp_header != total) return;  // carries data
  // SYN and FIN take up a sequence number themselves and a RST is judged by its own, so these keep
  // theirs.
  if (!(flags & kAck) || (flags & (kSyn | kFin | kRst))) return;
  // The packet is outgoing, so its source port is the local one.
  std::uint16_t local_port = load16(tcp), remote_port = load16(tcp + 2);
  for (tcp_pcb* pcb = tcp_active_pcbs; pcb; pcb = pcb->next) {
    if (pcb->local_port != local_port || pcb->remote_port != remote_port) continue;
    std::uint32_t seq = load32(tcp + 4);
    std::uint32_t fixed = acknowledgement_sequence(seq, pcb->lastack, pcb->snd_wnd);
    if (fixed != seq) {
      store32(tcp + 4, fixed);
      // An update, not a recomputation, so the packet must already carry its finished checksum.
      store16(tcp + 16, checksum_after(load16(tcp + 16), seq, fixed));
    }
    return;
  }
}

}  // namespace novra::tunnel::stack
