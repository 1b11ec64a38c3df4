#pragma once
// One TCP connection of the user-space stack, used from ordinary threads:
// reads and writes block (releasing the core lock while they wait) until
// bytes, room, the end of the stream, a failure or close arrives.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "novra-tunnel/ip_prefix.hpp"
#include "novra-tunnel/tunnel_error.hpp"

struct tcp_pcb;

namespace novra::tunnel::stack {

// What lwIP's callbacks and the connection's users share, under the core lock.
struct ConnectionState : std::enable_shared_from_this<ConnectionState> {
  tcp_pcb* pcb = nullptr;  // null once lwIP freed it or we closed it
  std::string received;    // bytes lwIP delivered and nobody read yet
  bool connected = false;
  bool peer_finished = false;  // FIN received
  bool closed = false;         // closed by us
  std::string failure;         // reset, abort or connect failure
  std::condition_variable cv;
};

class StackConnection {
 public:
  explicit StackConnection(std::shared_ptr<ConnectionState> state, IpAddress local, std::uint16_t local_port,
                           IpAddress remote, std::uint16_t remote_port);
  ~StackConnection();
  StackConnection(const StackConnection&) = delete;
  StackConnection& operator=(const StackConnection&) = delete;

  // Bytes read, 0 at the end of the stream.
  [[nodiscard]] std::expected<std::size_t, TunnelError> read(std::span<std::uint8_t> out);
  [[nodiscard]] std::expected<void, TunnelError> write(std::span<const std::uint8_t> bytes);
  // Sends FIN; reading goes on.
  void shutdown_write();
  // Ends the connection both ways; every call after the first does nothing.
  void close();

  std::string local_address() const { return host_port_text(local_, local_port_); }
  std::string remote_address() const { return host_port_text(remote_, remote_port_); }

 private:
  std::shared_ptr<ConnectionState> state_;
  IpAddress local_, remote_;
  std::uint16_t local_port_, remote_port_;
};

// Detaches lwIP's callbacks and closes the pcb (or aborts it when the close
// cannot be queued). The core lock is held.
void close_pcb(ConnectionState& s, bool abort);

}  // namespace novra::tunnel::stack
