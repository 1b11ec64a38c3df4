#include "novra-tunnel/stack/loss_recovery.hpp"

#include <lwip/inet_chksum.h>
#include <lwip/ip.h>
#include <lwip/pbuf.h>
#include <lwip/priv/tcp_priv.h>
#include <lwip/tcp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "novra_lwip_hooks.h"

namespace novra::tunnel::stack {
namespace {

struct Range {
  u32_t start, end;
};

using Clock = std::chrono::steady_clock;

// A segment sent again, and how far the sending had come then: once the
// peer acknowledges selectively what went out well after it, the copy was
// lost too.
struct Resent {
  u32_t start, end, sent_up_to;
  std::chrono::steady_clock::time_point at;
};

struct Recovery {
  // What the peer acknowledged selectively above its cumulative
  // acknowledgement: sorted, disjoint, never touching.
  std::vector<Range> sacked;
  std::vector<Resent> resent;  // in sequence order
  bool recovering = false;
  u32_t recovery_point = 0;  // the next sequence to send when the recovery began
  bool timed_out = false;    // lwIP was in timeout recovery at the last look
  // The round trip, timed from an acknowledgement to the one that covers
  // what had been sent by then.
  bool timing = false;
  u32_t timed_seq = 0;
  Clock::time_point timed_at{};
  Clock::duration srtt{};
  // The last acknowledgement, and the probes sent since.
  Clock::time_point last_ack{}, last_probe{};
  int probes = 0;
  bool after_probe = false;  // the next acknowledgements answer a probe
};

constexpr u8_t kSackOption = 5;
constexpr int kMaxProbes = 4;

RecoveryCounters g_counters;
u8_t g_slot = LWIP_TCP_PCB_NUM_EXT_ARG_ID_INVALID;

void destroy(u8_t, void* data) { delete static_cast<Recovery*>(data); }
const tcp_ext_arg_callbacks kCallbacks = {destroy, nullptr};

Recovery* recovery_of(tcp_pcb* pcb) {
  if (g_slot == LWIP_TCP_PCB_NUM_EXT_ARG_ID_INVALID) return nullptr;
  return static_cast<Recovery*>(tcp_ext_arg_get(pcb, g_slot));
}

// Drops what the cumulative acknowledgement now covers.
void forget_below(std::vector<Range>& sacked, u32_t ackno) {
  std::erase_if(sacked, [&](const Range& r) { return TCP_SEQ_LEQ(r.end, ackno); });
  for (Range& r : sacked)
    if (TCP_SEQ_LT(r.start, ackno)) r.start = ackno;
}

void add_range(std::vector<Range>& sacked, Range in) {
  auto at = std::find_if(sacked.begin(), sacked.end(), [&](const Range& r) { return TCP_SEQ_GEQ(r.end, in.start); });
  // Swallow every range that overlaps or touches the new one.
  auto last = at;
  while (last != sacked.end() && TCP_SEQ_LEQ(last->start, in.end)) {
    if (TCP_SEQ_LT(last->start, in.start)) in.start = last->start;
    if (TCP_SEQ_GT(last->end, in.end)) in.end = last->end;
    ++last;
  }
  at = sacked.erase(at, last);
  sacked.insert(at, in);
}

bool covered(const std::vector<Range>& sacked, u32_t start, u32_t end) {
  for (const Range& r : sacked)
    if (TCP_SEQ_LEQ(r.start, start) && TCP_SEQ_GEQ(r.end, end)) return true;
  return false;
}

u32_t sacked_above(const std::vector<Range>& sacked, u32_t seq) {
  u32_t bytes = 0;
  for (const Range& r : sacked) {
    if (TCP_SEQ_LEQ(r.end, seq)) continue;
    bytes += r.end - (TCP_SEQ_GT(r.start, seq) ? r.start : seq);
  }
  return bytes;
}

// The selective acknowledgement blocks among a segment's options, kept
// where they lie between the cumulative acknowledgement and what was sent.
void read_blocks(tcp_pcb* pcb, Recovery& r, const tcp_hdr* hdr, u16_t optlen, u16_t opt1len, const u8_t* opt2,
                 u32_t ackno) {
  if (optlen == 0 || optlen > 40) return;
  std::array<u8_t, 40> opts;
  std::memcpy(opts.data(), reinterpret_cast<const u8_t*>(hdr) + TCP_HLEN, opt1len);
  if (optlen > opt1len) {
    if (!opt2) return;
    std::memcpy(opts.data() + opt1len, opt2, optlen - opt1len);
  }
  for (std::size_t i = 0; i < optlen;) {
    u8_t kind = opts[i];
    if (kind == LWIP_TCP_OPT_EOL) break;
    if (kind == LWIP_TCP_OPT_NOP) {
      ++i;
      continue;
    }
    if (i + 1 >= optlen) break;
    std::size_t len = opts[i + 1];
    if (len < 2 || i + len > optlen) break;
    if (kind == kSackOption) {
      for (std::size_t b = i + 2; b + 8 <= i + len; b += 8) {
        u32_t start, end;
        std::memcpy(&start, &opts[b], 4);
        std::memcpy(&end, &opts[b + 4], 4);
        Range block{lwip_ntohl(start), lwip_ntohl(end)};
        if (TCP_SEQ_LT(block.start, ackno)) block.start = ackno;
        if (TCP_SEQ_GT(block.end, pcb->snd_nxt)) block.end = pcb->snd_nxt;
        if (TCP_SEQ_LT(block.start, block.end)) add_range(r.sacked, block);
      }
    }
    i += len;
  }
}

// Sends a copy of an unacknowledged segment with the current
// acknowledgement and window; the segment stays where it is in lwIP's queue.
void resend(tcp_pcb* pcb, tcp_seg* seg) {
  std::size_t offset = std::size_t(reinterpret_cast<u8_t*>(seg->tcphdr) - static_cast<u8_t*>(seg->p->payload));
  if (offset > seg->p->len) return;
  u16_t length = u16_t(seg->p->tot_len - offset);
  pbuf* p = pbuf_alloc(PBUF_IP, length, PBUF_RAM);
  if (!p) return;
  pbuf_copy_partial(seg->p, p->payload, length, u16_t(offset));
  auto* h = static_cast<tcp_hdr*>(p->payload);
  h->ackno = lwip_htonl(pcb->rcv_nxt);
  h->wnd = lwip_htons(TCPWND_MIN16(RCV_WND_SCALE(pcb, pcb->rcv_ann_wnd)));
  h->chksum = 0;
  h->chksum = ip_chksum_pseudo(p, IP_PROTO_TCP, p->tot_len, &pcb->local_ip, &pcb->remote_ip);
  if (netif* n = ip_route(&pcb->local_ip, &pcb->remote_ip))
    ip_output_if(p, &pcb->local_ip, &pcb->remote_ip, pcb->ttl, pcb->tos, IP_PROTO_TCP, n);
  pbuf_free(p);
  // A round trip timed over a resent segment says nothing; and the timeout
  // counts from the latest retransmission.
  pcb->rttest = 0;
  pcb->rtime = 0;
  ++g_counters.resent;
}

void resend_and_note(tcp_pcb* pcb, Recovery& r, tcp_seg* seg, u32_t start, u32_t end) {
  resend(pcb, seg);
  r.timing = false;  // a round trip over a resent segment says nothing
  auto at = std::find_if(r.resent.begin(), r.resent.end(), [&](const Resent& x) { return x.start == start; });
  Clock::time_point now = Clock::now();
  if (at != r.resent.end()) {
    at->sent_up_to = pcb->snd_nxt;
    at->at = now;
    return;
  }
  at = std::find_if(r.resent.begin(), r.resent.end(), [&](const Resent& x) { return TCP_SEQ_GT(x.start, start); });
  r.resent.insert(at, Resent{start, end, pcb->snd_nxt, now});
}

const Resent* resent_entry(const Recovery& r, u32_t start) {
  for (const Resent& x : r.resent)
    if (x.start == start) return &x;
  return nullptr;
}

void begin_recovery(tcp_pcb* pcb, Recovery& r) {
  r.recovering = true;
  r.recovery_point = pcb->snd_nxt;
  if (pcb->flags & TF_INFR) return;  // lwIP's fast retransmit already cut the window
  // Cut to 0.7, as the kernel's CUBIC does, not to half: on a line that
  // loses datagrams at random, halving at each loss keeps the window small.
  tcpwnd_size_t cut = std::max<tcpwnd_size_t>(std::min(pcb->cwnd, pcb->snd_wnd) * 7 / 10, 2 * pcb->mss);
  pcb->ssthresh = cut;
  pcb->cwnd = cut;
}

bool sends_data(const tcp_pcb* pcb) {
  switch (pcb->state) {
    case ESTABLISHED:
    case CLOSE_WAIT:
    case FIN_WAIT_1:
    case CLOSING:
    case LAST_ACK: return true;
    default: return false;
  }
}

}  // namespace

const RecoveryCounters& recovery_counters() { return g_counters; }

void attach_recovery(tcp_pcb* pcb) {
  static std::once_flag slot_once;
  std::call_once(slot_once, [] { g_slot = tcp_ext_arg_alloc_id(); });
  if (g_slot == LWIP_TCP_PCB_NUM_EXT_ARG_ID_INVALID) return;
  tcp_ext_arg_set_callbacks(pcb, g_slot, &kCallbacks);
  tcp_ext_arg_set(pcb, g_slot, new Recovery);
}

void after_stack_ran() {
  constexpr int floor = int(kMinRetransmissionTimeoutMs / TCP_SLOW_INTERVAL);
  Clock::time_point now = Clock::now();
  for (tcp_pcb* pcb = tcp_active_pcbs; pcb; pcb = pcb->next) {
    // The floor doubles with each retransmission in a row, as lwIP's own
    // backoff does, so that a silent peer is given minutes, not seconds.
    int lowest = std::min(floor << std::min<int>(pcb->nrtx, 7), 0x7fff);
    if (pcb->rto < lowest) pcb->rto = s16_t(lowest);
    Recovery* r = recovery_of(pcb);
    if (!r) continue;
    bool timed_out = (pcb->flags & TF_RTO) != 0;
    if (timed_out && !r->timed_out) {
      ++g_counters.timeouts;
      // lwIP sends everything from the first unacknowledged segment again.
      r->recovering = false;
      r->sacked.clear();
      r->resent.clear();
    }
    r->timed_out = timed_out;
    // The probe: when the acknowledgements stop while segments are out, one
    // goes again, so that the peer's answer shows what it lacks (the segments
    // at the tail of a burst have nothing behind them whose acknowledgements
    // would tell, and neither has a resent copy lost while nothing new went).
    if (r->last_ack == Clock::time_point{}) r->last_ack = now;
    if (!pcb->unacked || r->probes >= kMaxProbes || !sends_data(pcb) || !(pcb->flags & TF_SACK)) continue;
    // A probe that goes unanswered (it or its answer lost too) is followed by
    // another after twice the wait, up to a few; then the timeout takes over.
    Clock::duration wait = std::max<Clock::duration>(2 * r->srtt, std::chrono::milliseconds(kMinProbeTimeoutMs));
    if (now - (r->probes ? r->last_probe : r->last_ack) < wait * (1 << r->probes)) continue;
    // The first segment the peer's blocks show missing, or else the last.
    tcp_seg* probe = nullptr;
    for (tcp_seg* seg = pcb->unacked; seg; seg = seg->next) {
      u32_t start = lwip_ntohl(seg->tcphdr->seqno);
      if (!r->sacked.empty() && TCP_SEQ_LT(start, r->sacked.back().end) &&
          !covered(r->sacked, start, start + TCP_TCPLEN(seg))) {
        probe = seg;
        break;
      }
      if (!seg->next) probe = seg;
    }
    u32_t start = lwip_ntohl(probe->tcphdr->seqno);
    resend_and_note(pcb, *r, probe, start, start + TCP_TCPLEN(probe));
    ++g_counters.probes;
    ++r->probes;
    r->last_probe = now;
    r->after_probe = true;
  }
}

}  // namespace novra::tunnel::stack

using namespace novra::tunnel::stack;

extern "C" err_t novra_tcp_segment_arrived(tcp_pcb* pcb, tcp_hdr* hdr, u16_t optlen, u16_t opt1len, u8_t* opt2,
                                           pbuf*) {
  // lwIP has turned the header's numbers to host order already.
  if (!sends_data(pcb) || !(TCPH_FLAGS(hdr) & TCP_ACK) || !(pcb->flags & TF_SACK)) return ERR_OK;
  Recovery* r = recovery_of(pcb);
  if (!r) return ERR_OK;
  u32_t ackno = hdr->ackno;
  if (TCP_SEQ_LT(ackno, pcb->lastack) || TCP_SEQ_GT(ackno, pcb->snd_nxt)) return ERR_OK;  // stale, or not ours
  Clock::time_point now = Clock::now();
  r->last_ack = now;
  r->probes = 0;
  if (r->timing && TCP_SEQ_GEQ(ackno, r->timed_seq)) {
    Clock::duration sample = now - r->timed_at;
    r->srtt = r->srtt == Clock::duration{} ? sample : (7 * r->srtt + sample) / 8;
    r->timing = false;
  }
  if (!r->timing && pcb->unacked) {
    r->timing = true;
    r->timed_seq = pcb->snd_nxt;
    r->timed_at = now;
  }
  forget_below(r->sacked, ackno);
  std::erase_if(r->resent, [&](const Resent& x) { return TCP_SEQ_LEQ(x.end, ackno); });
  read_blocks(pcb, *r, hdr, optlen, opt1len, opt2, ackno);
  if (r->recovering && TCP_SEQ_GEQ(ackno, r->recovery_point)) r->recovering = false;
  if (!r->sacked.empty()) {
    u32_t highest = r->sacked.back().end;
    // After a probe (the acknowledgements had stopped) every gap below what
    // the peer holds is lost, a resent copy too; otherwise a segment is taken
    // as lost once three segments' worth came after it (less is reordering).
    u32_t threshold = 2u * pcb->mss;
    int budget = 16;  // at most this many segments resent on one acknowledgement
    for (tcp_seg* seg = pcb->unacked; seg && budget > 0; seg = seg->next) {
      u32_t start = lwip_ntohl(seg->tcphdr->seqno), end = start + TCP_TCPLEN(seg);
      if (TCP_SEQ_LEQ(end, ackno)) continue;
      if (TCP_SEQ_GEQ(start, highest)) break;
      if (covered(r->sacked, start, end)) continue;
      // A segment sent again counts from what went out after its copy.
      const Resent* before = resent_entry(*r, start);
      if (r->after_probe) {
        if (before && before->at >= r->last_probe) continue;  // the probe itself, or sent since
      } else {
        u32_t after = before ? before->sent_up_to : end;
        if (before && TCP_SEQ_GEQ(after, highest)) continue;
        if (sacked_above(r->sacked, after) <= threshold) {
          if (before) continue;
          break;  // the segments above it have less still
        }
      }
      if (!r->recovering) begin_recovery(pcb, *r);
      resend_and_note(pcb, *r, seg, start, end);
      --budget;
    }
  }
  r->after_probe = false;
  // While recovering, lwIP's own fast retransmit would resend the first
  // segment again and halve the window once more for each loss.
  if (r->recovering) tcp_set_flags(pcb, TF_INFR);
  return ERR_OK;
}
