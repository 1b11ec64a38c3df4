#pragma once
// The helper's end of the data channel: a loopback port that lets in only
// the parent process, checks the session token, opens the requested
// connection through the current tunnel and relays bytes both ways. What it
// refuses before the token check passes is refused silently.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "novra-tunnel/tunnel.hpp"
#include "novra-tunnel/tunnel_error.hpp"
#include "platform/unique_fd.hpp"

namespace novra::tunnel::helper {

// Whether an accepted connection (its socket) comes from the parent.
using PeerCheck = std::function<bool(int fd)>;

inline constexpr auto kRequestLineTime = std::chrono::seconds(5);
inline constexpr auto kDialTime = std::chrono::seconds(4);

class DataServer {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<DataServer>, TunnelError> create(std::string token,
                                                                                      PeerCheck peer_ok);
  ~DataServer();
  DataServer(const DataServer&) = delete;
  DataServer& operator=(const DataServer&) = delete;

  // Starts the accept loop on its own thread.
  void serve();
  // The tunnel new connections dial through; null for none. Connections
  // already open keep the tunnel they took.
  void set_tunnel(std::shared_ptr<Tunnel> tunnel);
  std::uint16_t port() const { return port_; }
  std::int64_t rejected() const;
  // Stops accepting, ends the connections still being served and joins
  // every thread of the server.
  void close();

 private:
  DataServer(platform::UniqueFd listener, std::uint16_t port, std::string token, PeerCheck peer_ok);
  void accept_loop(std::stop_token stop);
  void handle(int fd);
  void reject(int fd);
  std::shared_ptr<Tunnel> current();
  void reap_finished();

  platform::UniqueFd listener_;
  platform::UniqueFd wake_;  // eventfd that ends the accept loop's poll
  std::uint16_t port_;
  std::string token_;
  PeerCheck peer_ok_;

  mutable std::mutex mu_;  // guards tun_ and rejected_
  std::shared_ptr<Tunnel> tun_;
  std::int64_t rejected_ = 0;

  struct Served {
    platform::UniqueFd fd;
    std::atomic<bool> done{false};
    std::jthread thread;
  };
  std::mutex served_mu_;  // guards served_ and closing_
  std::list<std::unique_ptr<Served>> served_;
  bool closing_ = false;
  std::jthread accept_thread_;
};

// Equal only when both have the same length and every byte matches; the
// time taken does not depend on where the first difference lies.
bool tokens_equal(std::string_view a, std::string_view b);

}  // namespace novra::tunnel::helper
