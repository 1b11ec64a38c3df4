#pragma once
// The device's UDP socket in batches: one sendmmsg for the datagrams the
// network stack hands over together, one recvmmsg for what the socket holds.
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace novra::tunnel::wg {

struct Datagram {
  std::span<const std::uint8_t> bytes;
  sockaddr_in6 to{};  // IPv4 as a mapped address
};

using SendManyFn = std::function<int(int fd, mmsghdr* messages, unsigned count, int flags)>;

// Sends each datagram once, in order, in as few calls as the socket allows.
// While `segment` holds, a run of datagrams of one size (the last may be
// shorter) to one destination goes as one UDP_SEGMENT message that the
// kernel cuts into the same datagrams; a socket or route that refuses it
// clears `segment`, and that run and all later ones go one message per
// datagram. A datagram the socket refuses (its buffer full, too large, no
// route) is dropped and the ones behind it still go, as any packet network
// may drop a packet; the protocol's timers recover. `v6` says the socket is
// a dual-stack IPv6 one; otherwise it is IPv4 alone and takes plain IPv4
// addresses. Returns how many datagrams the socket took.
std::size_t send_datagrams(int fd, bool v6, std::atomic<bool>& segment, std::span<const Datagram> datagrams,
                           const SendManyFn& send_many = ::sendmmsg);

// Buffers for up to `count` datagrams of any size UDP allows, read in one call.
class ReceiveBatch {
 public:
  explicit ReceiveBatch(std::size_t count);
  // Reads what the socket holds without waiting: the number of datagrams,
  // or -1 with errno set (EAGAIN when there was nothing).
  int receive(int fd);
  std::span<std::uint8_t> datagram(std::size_t i);
  sockaddr_in6 from(std::size_t i) const;  // IPv4 as a mapped address

 private:
  static constexpr std::size_t kDatagramMax = 65536;
  std::size_t count_;
  std::unique_ptr<std::uint8_t[]> buffers_;  // left unwritten until the kernel fills them
  std::vector<iovec> iov_;
  std::vector<sockaddr_storage> from_;
  std::vector<mmsghdr> messages_;
};

}  // namespace novra::tunnel::wg
