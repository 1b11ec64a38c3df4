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
  tcpwnd_size_t cut = 0;     // the window the recovery cut to
  tcpwnd_size_t held = 0;    // what the peer held above its acknowledgement at the last look
  bool kept = false;         // the recovery kept the window (no queue was building)
  // The window before the cut, and what was resent as lost in that
  // recovery: when the peer reports every one of those as received twice,
  // nothing was lost, only late, and the cut is taken back.
  tcpwnd_size_t cwnd_before = 0, ssthresh_before = 0;
  std::vector<Range> resent_as_lost;
  // How many segments' worth may arrive above a missing one before it is
  // taken as lost; grows each time a segment taken as lost was only late.
  u32_t reordering = 2;
  bool timed_out = false;    // lwIP was in timeout recovery at the last look
  // The round trip, timed from a moment something was just sent to the
  // acknowledgement that covers it.
  bool timing = false;
  u32_t timed_seq = 0, sent_up_to = 0;
  Clock::time_point timed_at{};
  Clock::duration srtt{};
  // The latest round trip, and the least within the current window: what
  // the line itself takes; above it is a queue.
  Clock::duration rtt{}, min_rtt{};
  Clock::time_point min_rtt_at{};
  // The last acknowledgement, and the probes sent since.
  Clock::time_point last_ack{}, last_probe{};
  int probes = 0;
  bool after_probe = false;  // the next acknowledgements answer a probe
};

constexpr u8_t kSackOption = 5;
constexpr int kMaxProbes = 4;
constexpr u32_t kMaxReordering = 16;
// A loss with less than this queued is taken as the line's.
constexpr tcpwnd_size_t kQueueOfCongestion = 24 * 1024;
// How long a least round trip stands before it is taken afresh.
constexpr auto kMinRttWindow = std::chrono::milliseconds(200);
constexpr std::size_t kMaxResentAsLost = 64;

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

// What waits in a queue beyond what the line holds, from the window and the
// round trip (the smoothed or the latest, whichever is longer, as the
// smoothed one lags a queue that is growing) against its least; everything
// when nothing is known yet.
tcpwnd_size_t queue_estimate(const tcp_pcb* pcb, const Recovery& r) {
  if (r.min_rtt == Clock::duration{}) return pcb->cwnd;
  Clock::duration rtt = std::max(r.srtt, r.rtt);
  if (rtt <= r.min_rtt) return 0;
  return tcpwnd_size_t(u64_t(pcb->cwnd) * (rtt - r.min_rtt).count() / rtt.count());
}

// What all connections have queued: many connections share the one way
// through the tunnel, each with a small window, and fill its queue together.
tcpwnd_size_t queue_of_all() {
  u64_t total = 0;
  for (tcp_pcb* pcb = tcp_active_pcbs; pcb; pcb = pcb->next)
    if (Recovery* r = recovery_of(pcb); r && pcb->unacked) total += queue_estimate(pcb, *r);
  return tcpwnd_size_t(std::min<u64_t>(total, 0xffffffffu));
}

// A segment resent as lost arrived twice: it was late, not lost. Once all
// that the recovery resent proved so, the window it cut is restored, and
// more reordering is allowed before a segment is taken as lost.
void arrived_twice(tcp_pcb* pcb, Recovery& r, Range block) {
  auto at = std::find_if(r.resent_as_lost.begin(), r.resent_as_lost.end(), [&](const Range& x) {
    return TCP_SEQ_LEQ(block.start, x.start) && TCP_SEQ_GEQ(block.end, x.end);
  });
  if (at == r.resent_as_lost.end()) return;
  r.resent_as_lost.erase(at);
  r.reordering = std::min(r.reordering + 2, kMaxReordering);
  if (!r.resent_as_lost.empty() || r.cwnd_before == 0) return;
  pcb->cwnd = std::max(pcb->cwnd, r.cwnd_before);
  pcb->ssthresh = std::max(pcb->ssthresh, r.ssthresh_before);
  r.cwnd_before = 0;
  r.recovering = false;
  tcp_clear_flags(pcb, TF_INFR);
  ++g_counters.undone;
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
        // A first block below the cumulative acknowledgement, or inside the
        // second, names what arrived twice (RFC 2883).
        if (b == i + 2) {
          bool twice = TCP_SEQ_LEQ(block.end, ackno);
          if (!twice && b + 16 <= i + len) {
            u32_t s2, e2;
            std::memcpy(&s2, &opts[b + 8], 4);
            std::memcpy(&e2, &opts[b + 12], 4);
            twice = TCP_SEQ_GEQ(block.start, lwip_ntohl(s2)) && TCP_SEQ_LEQ(block.end, lwip_ntohl(e2));
          }
          if (twice) {
            arrived_twice(pcb, r, block);
            continue;
          }
        }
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
  r.cwnd_before = pcb->cwnd;
  r.ssthresh_before = pcb->ssthresh;
  r.resent_as_lost.clear();
  // A loss while the round trip shows no queue building is the line's (a
  // radio, a hotel's link), not a sign of a full queue: the window stays.
  // Otherwise cut to 0.7, as the kernel's CUBIC does.
  tcpwnd_size_t window = std::min(pcb->cwnd, pcb->snd_wnd);
  r.held = 0;
  r.kept = queue_of_all() < kQueueOfCongestion;
  if (r.kept) {
    r.cut = std::max<tcpwnd_size_t>(window, 2 * pcb->mss);
    ++g_counters.kept;
  } else {
    r.cut = std::max<tcpwnd_size_t>(window * 7 / 10, 2 * pcb->mss);
  }
  // Either way the window grows slowly from here, as after any loss.
  pcb->ssthresh = r.cut;
  pcb->cwnd = r.cut;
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
  // A lost SYN is sent again after a second, as the kernel does, not after
  // lwIP's three: a dial has four.
  pcb->rto = s16_t(kInitialRetransmissionTimeoutMs / TCP_SLOW_INTERVAL);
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
    // A round trip is timed from a moment something was just sent: the
    // acknowledgement that covers it ends the sample.
    if (!r->timing && pcb->snd_nxt != r->sent_up_to && TCP_SEQ_GT(pcb->snd_nxt, pcb->lastack)) {
      r->timing = true;
      r->timed_seq = pcb->snd_nxt;
      r->timed_at = now;
    }
    r->sent_up_to = pcb->snd_nxt;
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
    r->rtt = sample;
    if (r->min_rtt == Clock::duration{} || sample <= r->min_rtt || now - r->min_rtt_at > kMinRttWindow) {
      r->min_rtt = sample;
      r->min_rtt_at = now;
    }
    r->timing = false;
  }
  forget_below(r->sacked, ackno);
  std::erase_if(r->resent, [&](const Resent& x) { return TCP_SEQ_LEQ(x.end, ackno); });
  read_blocks(pcb, *r, hdr, optlen, opt1len, opt2, ackno);
  // What lwIP added to the window since the last look stays.
  if (r->recovering && pcb->cwnd > r->cut + r->held) r->cut = pcb->cwnd - r->held;
  if (r->recovering && TCP_SEQ_GEQ(ackno, r->recovery_point)) {
    // The recovery ends here, with what lwIP added to the window during it.
    r->recovering = false;
    tcp_clear_flags(pcb, TF_INFR);
    pcb->cwnd = r->cut;
    pcb->ssthresh = r->cut;
  }
  if (!r->sacked.empty()) {
    u32_t highest = r->sacked.back().end;
    // After a probe (the acknowledgements had stopped) every gap below what
    // the peer holds is lost, a resent copy too; otherwise a segment is taken
    // as lost once three segments' worth came after it (less is reordering).
    u32_t threshold = r->reordering * pcb->mss;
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
      if (!before) {
        // Past the list's room the recovery can no longer tell it was all
        // reordering, and keeps its cut.
        if (r->resent_as_lost.size() < kMaxResentAsLost)
          r->resent_as_lost.push_back({start, end});
        else
          r->cwnd_before = 0;
      }
      --budget;
    }
  }
  r->after_probe = false;
  // lwIP's own fast retransmit (three duplicate acknowledgements) would
  // resend the first segment and halve the window for what may be
  // reordering; the blocks above decide instead.
  pcb->dupacks = 0;
  if (r->recovering) {
    // lwIP counts everything above its cumulative acknowledgement as in
    // flight; what the peer holds is not, and room for new segments is kept
    // while the holes are filled. lwIP sets the window to the threshold on
    // each acknowledgement that moves during a recovery, so both carry it.
    r->held = tcpwnd_size_t(std::min<u32_t>(sacked_above(r->sacked, ackno), TCP_SND_BUF));
    pcb->ssthresh = r->cut + r->held;
    pcb->cwnd = r->cut + r->held;
    tcp_set_flags(pcb, TF_INFR);
  }
  return ERR_OK;
}
