#pragma once
// A real WireGuard peer for the tunnel's tests: two network namespaces named
// after this process joined by a veth pair; in the peer's, Debian's
// wireguard-go on a TUN device, a TCP echo server and dnsmasq as the studio
// DNS. The test enters the client namespace, so everything it starts there
// (the tunnel's UDP socket, the helper program) sends from it.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace novra::tunnel::testing {

struct PeerDump {
  std::string endpoint;
  std::int64_t latest_handshake = 0;
  std::int64_t rx = 0, tx = 0;
};

class PeerNetns {
 public:
  // What this machine lacks for the peer (root, TUN, a program), or none.
  static std::optional<std::string> missing();

  // Starts everything; with a preshared key when `psk` is not empty.
  explicit PeerNetns(std::string psk = "");
  ~PeerNetns();
  PeerNetns(const PeerNetns&) = delete;
  PeerNetns& operator=(const PeerNetns&) = delete;

  // The calling thread (the test's main thread, before it starts any other)
  // moves into the client namespace, and back.
  void enter_client();
  void leave_client();

  // The tunnel configuration of our side, as the app would send it.
  std::string our_private_key;
  std::string peer_public_key;
  std::string preshared_key;
  std::string endpoint() const { return "192.168.77.2:51820"; }
  const std::string& our_public_key() const { return our_public_key_; }
  const std::string& wg_interface() const { return wg_; }

  PeerDump dump() const;
  // Kills wireguard-go and starts it again with the same configuration.
  void restart_wireguard();
  // Moves the client's outer address to another one in the same subnet.
  void change_client_address(const std::string& cidr);

  std::string client_ns, peer_ns;

 private:
  void start_wireguard();
  pid_t spawn_in_peer(const std::vector<std::string>& argv);
  void stop(pid_t& pid);

  std::string our_public_key_;
  std::string peer_private_key_;
  std::string dir_;
  std::string wg_;
  pid_t wireguard_ = -1, echo_ = -1, dns_ = -1;
  int home_ns_ = -1;
};

// Datagrams a namespace's UDP sockets dropped for want of buffer room: a
// loaded machine can lose some (wireguard-go's socket holds about a hundred),
// and those are losses the counters of both ends then differ by.
std::uint64_t udp_buffer_drops(const std::string& ns);

// What one end sent and the other received are equal when no datagram was
// dropped between; otherwise the sender counted more, by no more than
// `drops` messages of the largest size.
void expect_counts_beside_drops(std::int64_t sent, std::int64_t received, std::uint64_t drops);

// Runs a program and fails the test (with its output) when it does not succeed.
std::string must_run(const std::vector<std::string>& argv);

}  // namespace novra::tunnel::testing
