/*
 * Gives blocking read and write calls over a raw lwIP TCP connection. Every method takes the core
 * lock and works on a shared ConnectionState, whose condition variable is waited on until there
 * are bytes, room, a failure or a close. Reading drains the state's buffer and reopens the receive
 * window; writing copies into lwIP's send queue in pieces. Closing detaches lwIP's callbacks
 * first, then wakes whoever still waits.
 */
#include "novra-tunnel/stack/stack_connection.hpp"

#include <lwip/tcp.h>

#include <algorithm>
#include <cstring>

#include "novra-tunnel/stack/core_lock.hpp"

namespace novra::tunnel::stack {

// Needs the core lock held. The pointer and callbacks are cleared before lwIP closes the pcb, so
// nothing it does afterwards reaches the state; a second call finds no pcb and returns.
void close_pcb(ConnectionState& s, bool abort) {
  if (!s.pcb) return;
  tcp_pcb* pcb = s.pcb;
  s.pcb = nullptr;
  tcp_arg(pcb, nullptr);
  tcp_recv(pcb, nullptr);
  tcp_sent(pcb, nullptr);
  tcp_err(pcb, nullptr);
  tcp_poll(pcb, nullptr, 0);
  if (abort || tcp_close(pcb) != ERR_OK) tcp_abort(pcb);
}

StackConnection::StackConnection(std::shared_ptr<ConnectionState> state, IpAddress local, std::uint16_t local_port,
                                 IpAddress remote, std::uint16_t remote_port)
    : state_(std::move(state)), local_(local), remote_(remote), local_port_(local_port), remote_port_(remote_port) {}

StackConnection::~StackConnection() { close(); }

std::expected<std::size_t, TunnelError> StackConnection::read(std::span<std::uint8_t> out) {
  CoreLock lock(core_mutex());
  ConnectionState& s = *state_;
  lock.send_queued();
  // A local close wins even over buffered bytes, but a failure is reported only once the buffer is
  // empty. Zero with nothing buffered means the peer finished.
  s.cv.wait(lock.raw(), [&] { return !s.received.empty() || s.peer_finished || s.closed || !s.failure.empty(); });
  if (s.closed) return std::unexpected(TunnelError{ErrorKind::Closed, "use of closed network connection"});
  if (s.received.empty()) {
    if (!s.failure.empty()) return std::unexpected(tunnel_error(s.failure));
    return 0;
  }
  std::size_t n = std::min(out.size(), s.received.size());
  std::memcpy(out.data(), s.received.data(), n);
  s.received.erase(0, n);
  // The window opens again as the reader takes the bytes, which keeps the
  // buffer bounded by the receive window.
  for (std::size_t left = n; s.pcb && left > 0;) {
    // For example, 100000 bytes are returned as 65535 and then 34465.
    std::size_t part = std::min<std::size_t>(left, 0xffff);  // lwIP takes 16 bits at a time
    tcp_recved(s.pcb, u16_t(part));
    left -= part;
  }
  return n;
}

// Success means that lwIP has queued a copy of all bytes, not that the peer acknowledged them.
// After an error, earlier pieces may already have gone out.
std::expected<void, TunnelError> StackConnection::write(std::span<const std::uint8_t> bytes) {
  CoreLock lock(core_mutex());
  ConnectionState& s = *state_;
  while (!bytes.empty()) {
    lock.send_queued();
    s.cv.wait(lock.raw(), [&] { return s.closed || !s.pcb || !s.failure.empty() || tcp_sndbuf(s.pcb) > 0; });
    if (s.closed) return std::unexpected(TunnelError{ErrorKind::Closed, "use of closed network connection"});
    if (!s.failure.empty()) return std::unexpected(tunnel_error(s.failure));
    if (!s.pcb) return std::unexpected(tunnel_error("connection reset"));
    std::size_t room = std::min<std::size_t>({tcp_sndbuf(s.pcb), bytes.size(), 0xffff});
    err_t e = tcp_write(s.pcb, bytes.data(), u16_t(room), TCP_WRITE_FLAG_COPY);
    if (e == ERR_MEM) {
      // The segment queue is full: the acknowledgements that shorten it
      // wake us (the sent callback). Short of memory with nothing queued,
      // it is tried again in a moment.
      u16_t queued = tcp_sndqueuelen(s.pcb);
      // Pushes out what is queued, since only its acknowledgement can shorten the queue waited on
      // below.
      tcp_output(s.pcb);
      lock.send_queued();
      if (queued > 0)
        s.cv.wait(lock.raw(),
                  [&] { return s.closed || !s.pcb || !s.failure.empty() || tcp_sndqueuelen(s.pcb) < queued; });
      else
        s.cv.wait_for(lock.raw(), std::chrono::milliseconds(5));
      continue;
    }
    if (e != ERR_OK) return std::unexpected(tunnel_error(std::string("write: ") + lwip_strerr(e)));
    tcp_output(s.pcb);
    bytes = bytes.subspan(room);
  }
  return {};
}

void StackConnection::shutdown_write() {
  CoreLock lock(core_mutex());
  if (state_->pcb) {
    // Shuts the sending side only, so reads go on.
    tcp_shutdown(state_->pcb, 0, 1);
    if (state_->pcb) tcp_output(state_->pcb);
  }
}

void StackConnection::close() {
  CoreLock lock(core_mutex());
  ConnectionState& s = *state_;
  if (s.closed) return;
  s.closed = true;
  close_pcb(s, false);
  // Blocked readers and writers wake, see the closed flag and return Closed.
  s.cv.notify_all();
}

}  // namespace novra::tunnel::stack
