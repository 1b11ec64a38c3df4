#include "novra-tunnel/stack/user_stack.hpp"

#include <lwip/init.h>
#include <lwip/ip.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/tcp.h>
#include <lwip/timeouts.h>
#include <lwip/udp.h>

#include <atomic>
#include <cstring>
#include <fmt/format.h>
#include <mutex>

#include "novra-tunnel/noise/primitives.hpp"
#include "novra-tunnel/stack/ack_sequence.hpp"
#include "novra-tunnel/stack/core_lock.hpp"
#include "novra-tunnel/stack/dns_message.hpp"
#include "novra-tunnel/stack/loss_recovery.hpp"

// lwIP's clock, in milliseconds.
extern "C" u32_t sys_now(void) {
  using namespace std::chrono;
  return u32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace novra::tunnel::stack {

std::mutex& core_mutex() {
  static std::mutex m;
  return m;
}

namespace {

// What the stack sent under the core lock and the device has not got yet;
// one for the process, as lwIP is one. Under the core lock, but for the
// turns.
struct OutputQueue {
  const PacketOutput* output = nullptr;  // the live stack's
  std::vector<std::uint8_t> bytes;       // the packets, back to back
  std::vector<std::size_t> ends;
  // Batches in the order they were made: the next place (under the core
  // lock), and how far numbering and sending have come (under `turns`).
  std::uint64_t next_place = 0;
  std::mutex turns;
  std::condition_variable turn_moved;
  std::uint64_t numbered = 0, sent = 0;
};

OutputQueue& output_queue() {
  static OutputQueue q;
  return q;
}

// Readers and writers that data or room arrived for while this thread held
// the lock. They are woken once it is let go, so that they do not wake only
// to wait for the lock, and once per hold however many segments came.
thread_local std::vector<std::shared_ptr<ConnectionState>> t_to_wake;

void wake_after_unlock(ConnectionState* s) {
  if (!t_to_wake.empty() && t_to_wake.back().get() == s) return;
  t_to_wake.push_back(s->shared_from_this());
}

void wake_waiting() {
  if (t_to_wake.empty()) return;
  for (const auto& s : t_to_wake) s->cv.notify_all();
  t_to_wake.clear();
}

}  // namespace

void SendTurn::numbering_turn() {
  OutputQueue& q = output_queue();
  std::unique_lock lock(q.turns);
  q.turn_moved.wait(lock, [&] { return q.numbered == place_; });
}

void SendTurn::numbered() {
  if (numbered_) return;
  numbered_ = true;
  OutputQueue& q = output_queue();
  std::lock_guard lock(q.turns);
  q.numbered = place_ + 1;
  q.turn_moved.notify_all();
}

void SendTurn::sending_turn() {
  sending_ = true;
  OutputQueue& q = output_queue();
  std::unique_lock lock(q.turns);
  q.turn_moved.wait(lock, [&] { return q.sent == place_; });
}

void SendTurn::finish() {
  if (!numbered_) {
    numbering_turn();
    numbered();
  }
  if (!sending_) sending_turn();
  OutputQueue& q = output_queue();
  std::lock_guard lock(q.turns);
  q.sent = place_ + 1;
  q.turn_moved.notify_all();
}

void CoreLock::unlock() {
  OutputQueue& q = output_queue();
  if (q.ends.empty() || !q.output) {
    q.bytes.clear();
    q.ends.clear();
    lock_.unlock();
    wake_waiting();
    return;
  }
  // Each thread keeps its buffers, so that a batch costs no allocation.
  thread_local std::vector<std::uint8_t> bytes;
  thread_local std::vector<std::size_t> ends;
  thread_local std::vector<std::span<const std::uint8_t>> packets;
  bytes.swap(q.bytes);
  ends.swap(q.ends);
  q.bytes.clear();
  q.ends.clear();
  const PacketOutput& output = *q.output;
  SendTurn turn(q.next_place++);
  lock_.unlock();
  wake_waiting();
  packets.clear();
  std::size_t begin = 0;
  for (std::size_t end : ends) {
    packets.emplace_back(bytes.data() + begin, end - begin);
    begin = end;
  }
  output(packets, turn);
  turn.finish();
}

void CoreLock::send_queued() {
  if (output_queue().ends.empty() && t_to_wake.empty()) return;
  unlock();
  lock();
}

namespace {

std::atomic<bool> g_stack_live{false};

ip_addr_t to_lwip(const IpAddress& a) {
  ip_addr_t out;
  std::memset(&out, 0, sizeof out);
  if (a.v6) {
    IP_SET_TYPE_VAL(out, IPADDR_TYPE_V6);
    std::memcpy(ip_2_ip6(&out)->addr, a.bytes.data(), 16);
  } else {
    IP_SET_TYPE_VAL(out, IPADDR_TYPE_V4);
    std::memcpy(&ip_2_ip4(&out)->addr, a.bytes.data(), 4);
  }
  return out;
}

IpAddress from_lwip(const ip_addr_t& a) {
  IpAddress out;
  if (IP_IS_V6_VAL(a)) {
    out.v6 = true;
    std::memcpy(out.bytes.data(), ip_2_ip6(&a)->addr, 16);
  } else {
    std::memcpy(out.bytes.data(), &ip_2_ip4(&a)->addr, 4);
  }
  return out;
}

std::string lwip_error_text(err_t e, bool connecting) {
  switch (e) {
    case ERR_RST: return connecting ? "connection refused" : "connection reset by peer";
    case ERR_ABRT: return "connection aborted";
    case ERR_CLSD: return "connection closed";
    default: return lwip_strerr(e);
  }
}

ConnectionState* state_of(void* arg) { return static_cast<ConnectionState*>(arg); }

err_t on_connected(void* arg, tcp_pcb*, err_t) {
  if (ConnectionState* s = state_of(arg)) {
    s->connected = true;
    s->cv.notify_all();
  }
  return ERR_OK;
}

err_t on_recv(void* arg, tcp_pcb* pcb, pbuf* p, err_t) {
  ConnectionState* s = state_of(arg);
  if (!s) {
    if (p) pbuf_free(p);
    return ERR_OK;
  }
  if (!p) {
    s->peer_finished = true;
    // Both directions have ended: lwIP finishes the pcb on its own from here
    // (TIME_WAIT frees it without a callback), so we let go of it now.
    if (pcb->state == FIN_WAIT_1 || pcb->state == FIN_WAIT_2 || pcb->state == CLOSING || pcb->state == TIME_WAIT) {
      tcp_arg(pcb, nullptr);
      tcp_recv(pcb, nullptr);
      tcp_sent(pcb, nullptr);
      tcp_err(pcb, nullptr);
      s->pcb = nullptr;
    }
    wake_after_unlock(s);
    return ERR_OK;
  }
  std::size_t at = s->received.size();
  s->received.resize(at + p->tot_len);
  pbuf_copy_partial(p, s->received.data() + at, p->tot_len, 0);
  pbuf_free(p);
  wake_after_unlock(s);
  return ERR_OK;
}

err_t on_sent(void* arg, tcp_pcb*, u16_t) {
  if (ConnectionState* s = state_of(arg)) wake_after_unlock(s);
  return ERR_OK;
}

void on_error(void* arg, err_t e) {
  ConnectionState* s = state_of(arg);
  if (!s) return;
  s->pcb = nullptr;  // lwIP has freed it
  s->failure = lwip_error_text(e, !s->connected);
  s->cv.notify_all();
}

err_t netif_output4(netif* n, pbuf* p, const ip4_addr_t*);
err_t netif_output6(netif* n, pbuf* p, const ip6_addr_t*);

err_t send_out(netif*, pbuf* p) {
  OutputQueue& q = output_queue();
  std::size_t at = q.bytes.size();
  q.bytes.resize(at + p->tot_len);
  pbuf_copy_partial(p, q.bytes.data() + at, p->tot_len, 0);
  keep_acknowledgement_in_window(std::span(q.bytes.data() + at, p->tot_len));
  q.ends.push_back(q.bytes.size());
  return ERR_OK;
}

err_t netif_output4(netif* n, pbuf* p, const ip4_addr_t*) { return send_out(n, p); }
err_t netif_output6(netif* n, pbuf* p, const ip6_addr_t*) { return send_out(n, p); }

err_t netif_setup(netif* n) {
  n->name[0] = 'w';
  n->name[1] = 'g';
  n->output = netif_output4;
  n->output_ip6 = netif_output6;
  n->flags = 0;  // a point-to-point IP link: no ARP, no broadcast
  return ERR_OK;
}

struct DnsExchange {
  std::uint16_t id = 0;
  RecordType type = RecordType::A;
  std::optional<Answer> answer;
  std::condition_variable cv;
};

void on_dns(void* arg, udp_pcb*, pbuf* p, const ip_addr_t*, u16_t) {
  auto* x = static_cast<DnsExchange*>(arg);
  std::vector<std::uint8_t> msg(p->tot_len);
  pbuf_copy_partial(p, msg.data(), p->tot_len, 0);
  pbuf_free(p);
  Answer a = parse_answer(msg, x->id, x->type);
  if (a.status == AnswerStatus::Malformed) return;  // not ours, or garbled: keep waiting
  x->answer = std::move(a);
  x->cv.notify_all();
}

}  // namespace

UserStack::UserStack(std::vector<IpAddress> addresses, std::vector<IpAddress> dns, int mtu, PacketOutput output)
    : addresses_(std::move(addresses)), dns_(std::move(dns)), mtu_(mtu), output_(std::move(output)),
      netif_(std::make_unique<netif>()) {}

std::expected<std::unique_ptr<UserStack>, TunnelError> UserStack::create(const std::vector<IpAddress>& addresses,
                                                                         const std::vector<IpAddress>& dns, int mtu,
                                                                         PacketOutput output) {
  if (mtu < 576 || mtu > 65535) return std::unexpected(tunnel_error(fmt::format("invalid MTU {}", mtu)));
  bool expected_live = false;
  if (!g_stack_live.compare_exchange_strong(expected_live, true))
    return std::unexpected(tunnel_error("another tunnel's network stack is still running"));
  static std::once_flag init_once;
  std::call_once(init_once, [] {
    CoreLock lock(core_mutex());
    lwip_init();
  });
  std::unique_ptr<UserStack> s(new UserStack(addresses, dns, mtu, std::move(output)));
  {
    CoreLock lock(core_mutex());
    std::memset(s->netif_.get(), 0, sizeof(netif));
    ip4_addr_t ip4 = {0}, mask = {0xffffffffu}, gw = {0};
    for (const IpAddress& a : addresses)
      if (!a.v6) {
        std::memcpy(&ip4.addr, a.bytes.data(), 4);
        break;
      }
    if (!netif_add(s->netif_.get(), &ip4, &mask, &gw, &s->output_, netif_setup, ip_input)) {
      g_stack_live = false;
      return std::unexpected(tunnel_error("cannot add the network interface"));
    }
    s->netif_->mtu = u16_t(mtu);
    s->netif_->mtu6 = u16_t(mtu);
    for (const IpAddress& a : addresses) {
      if (!a.v6) continue;
      ip6_addr_t ip6;
      std::memset(&ip6, 0, sizeof ip6);
      std::memcpy(ip6.addr, a.bytes.data(), 16);
      s8_t index = 0;
      if (netif_add_ip6_address(s->netif_.get(), &ip6, &index) == ERR_OK)
        netif_ip6_addr_set_state(s->netif_.get(), index, IP6_ADDR_PREFERRED);
    }
    netif_set_default(s->netif_.get());
    netif_set_link_up(s->netif_.get());
    netif_set_up(s->netif_.get());
    output_queue().output = &s->output_;
  }
  s->timers_ = std::jthread([raw = s.get()](std::stop_token stop) { raw->run_timers(stop); });
  return s;
}

UserStack::~UserStack() {
  timers_.request_stop();
  if (timers_.joinable()) timers_.join();
  {
    CoreLock lock(core_mutex());
    netif_set_down(netif_.get());
    netif_remove(netif_.get());
    OutputQueue& q = output_queue();
    q.output = nullptr;
    q.bytes.clear();
    q.ends.clear();
    // The batches still on their way to the device finish before the output goes.
    std::unique_lock turns(q.turns);
    q.turn_moved.wait(turns, [&] { return q.sent == q.next_place; });
  }
  g_stack_live = false;
}

void UserStack::run_timers(std::stop_token stop) {
  CoreLock lock(core_mutex());
  while (!stop.stop_requested()) {
    sys_check_timeouts();
    after_stack_ran();
    u32_t sleep_ms = sys_timeouts_sleeptime();
    auto wait = std::chrono::milliseconds(std::min<u32_t>(sleep_ms, 100));
    lock.send_queued();
    wake_.wait_for(lock.raw(), stop, wait, [] { return false; });
  }
}

void UserStack::shut_down() {
  CoreLock lock(core_mutex());
  closing_ = true;
  for (std::condition_variable* cv : waiting_) cv->notify_all();
}

void UserStack::input(Packets packets) {
  CoreLock lock(core_mutex());
  for (std::span<const std::uint8_t> packet : packets) {
    pbuf* p = pbuf_alloc(PBUF_RAW, u16_t(packet.size()), PBUF_RAM);
    if (!p) continue;
    pbuf_take(p, packet.data(), u16_t(packet.size()));
    if (netif_->input(p, netif_.get()) != ERR_OK) pbuf_free(p);
  }
  after_stack_ran();
}

std::expected<std::unique_ptr<StackConnection>, TunnelError> UserStack::dial_tcp(const IpAddress& address,
                                                                               std::uint16_t port, Deadline deadline) {
  std::string where = host_port_text(address, port);
  auto state = std::make_shared<ConnectionState>();
  CoreLock lock(core_mutex());
  if (closing_) return std::unexpected(TunnelError{ErrorKind::Closed, "tunnel is closed"});
  tcp_pcb* pcb = tcp_new_ip_type(address.v6 ? IPADDR_TYPE_V6 : IPADDR_TYPE_V4);
  if (!pcb) return std::unexpected(tunnel_error(fmt::format("connect {}: out of memory", where)));
  state->pcb = pcb;
  attach_recovery(pcb);
  tcp_arg(pcb, state.get());
  tcp_recv(pcb, on_recv);
  tcp_sent(pcb, on_sent);
  tcp_err(pcb, on_error);
  ip_addr_t dest = to_lwip(address);
  err_t e = tcp_connect(pcb, &dest, port, on_connected);
  if (e != ERR_OK) {
    close_pcb(*state, true);
    return std::unexpected(tunnel_error(fmt::format("connect {}: {}", where, lwip_error_text(e, true))));
  }
  waiting_.insert(&state->cv);
  lock.send_queued();
  bool settled = state->cv.wait_until(
      lock.raw(), deadline, [&] { return closing_ || state->connected || !state->failure.empty() || !state->pcb; });
  waiting_.erase(&state->cv);
  if (closing_) {
    close_pcb(*state, true);
    return std::unexpected(TunnelError{ErrorKind::Closed, "tunnel is closed"});
  }
  if (!settled) {
    close_pcb(*state, true);
    return std::unexpected(TunnelError{ErrorKind::DeadlineExceeded, fmt::format("connect {}: i/o timeout", where)});
  }
  if (!state->connected) {
    close_pcb(*state, true);
    std::string why = state->failure.empty() ? "connection failed" : state->failure;
    return std::unexpected(tunnel_error(fmt::format("connect {}: {}", where, why)));
  }
  IpAddress local = from_lwip(pcb->local_ip);
  std::uint16_t local_port = pcb->local_port;
  return std::make_unique<StackConnection>(state, local, local_port, address, port);
}

std::expected<std::vector<IpAddress>, TunnelError> UserStack::lookup(const std::string& name, bool v6,
                                                                     Deadline deadline) {
  if (dns_.empty()) return std::unexpected(tunnel_error(fmt::format("lookup {}: no DNS servers", name)));
  DnsExchange x;
  x.type = v6 ? RecordType::AAAA : RecordType::A;
  x.id = std::uint16_t(noise::random_u32());
  auto query = build_query(x.id, name, x.type);
  if (!query) return std::unexpected(query.error().wrapped(fmt::format("lookup {}: ", name)));
  CoreLock lock(core_mutex());
  if (closing_) return std::unexpected(TunnelError{ErrorKind::Closed, "tunnel is closed"});
  udp_pcb* u = udp_new_ip_type(IPADDR_TYPE_ANY);
  if (!u) return std::unexpected(tunnel_error(fmt::format("lookup {}: out of memory", name)));
  udp_recv(u, on_dns, &x);
  std::size_t server = 0;
  waiting_.insert(&x.cv);
  while (!closing_ && !x.answer && std::chrono::steady_clock::now() < deadline) {
    ip_addr_t to = to_lwip(dns_[server % dns_.size()]);
    ++server;
    if (pbuf* p = pbuf_alloc(PBUF_TRANSPORT, u16_t(query->size()), PBUF_RAM)) {
      pbuf_take(p, query->data(), u16_t(query->size()));
      udp_sendto(u, p, &to, 53);
      pbuf_free(p);
    }
    auto retry = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1));
    lock.send_queued();
    x.cv.wait_until(lock.raw(), retry, [&] { return closing_ || x.answer.has_value(); });
  }
  waiting_.erase(&x.cv);
  udp_remove(u);
  if (closing_) return std::unexpected(TunnelError{ErrorKind::Closed, "tunnel is closed"});
  if (!x.answer)
    return std::unexpected(TunnelError{ErrorKind::DeadlineExceeded, fmt::format("lookup {}: i/o timeout", name)});
  switch (x.answer->status) {
    case AnswerStatus::NoSuchName: return std::unexpected(tunnel_error(fmt::format("lookup {}: no such host", name)));
    case AnswerStatus::ServerFailure:
      return std::unexpected(tunnel_error(fmt::format("lookup {}: server misbehaving", name)));
    default: return std::move(x.answer->addresses);
  }
}

}  // namespace novra::tunnel::stack
