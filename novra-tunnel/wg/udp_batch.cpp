#include "novra-tunnel/wg/udp_batch.hpp"

#include <cerrno>
#include <cstring>

#include "novra-tunnel/wg/endpoint_text.hpp"

namespace novra::tunnel::wg {

namespace {

// Datagrams per sendmmsg call: large enough to cover one burst of the
// stack's segments, small enough to keep the headers on the stack.
constexpr std::size_t kSendChunk = 64;

}  // namespace

std::size_t send_datagrams(int fd, bool v6, std::span<const Datagram> datagrams, const SendManyFn& send_many) {
  std::size_t taken = 0;
  while (!datagrams.empty()) {
    std::size_t n = std::min(datagrams.size(), kSendChunk);
    mmsghdr messages[kSendChunk];
    iovec iov[kSendChunk];
    sockaddr_in v4[kSendChunk];
    std::memset(messages, 0, n * sizeof(mmsghdr));
    for (std::size_t i = 0; i < n; ++i) {
      const Datagram& d = datagrams[i];
      iov[i] = {const_cast<std::uint8_t*>(d.bytes.data()), d.bytes.size()};
      messages[i].msg_hdr.msg_iov = &iov[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      if (v6) {
        messages[i].msg_hdr.msg_name = const_cast<sockaddr_in6*>(&d.to);
        messages[i].msg_hdr.msg_namelen = sizeof d.to;
      } else {
        v4[i] = {};
        v4[i].sin_family = AF_INET;
        v4[i].sin_port = d.to.sin6_port;
        std::memcpy(&v4[i].sin_addr, d.to.sin6_addr.s6_addr + 12, 4);
        messages[i].msg_hdr.msg_name = &v4[i];
        messages[i].msg_hdr.msg_namelen = sizeof v4[i];
      }
    }
    // The kernel stops at the first datagram it refuses: reported as a short
    // count when some went before it, as -1 when it was the first.
    std::size_t at = 0;
    while (at < n) {
      int sent = send_many(fd, messages + at, unsigned(n - at), MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EINTR) continue;
        ++at;  // this one is dropped
        continue;
      }
      if (sent == 0) {
        ++at;
        continue;
      }
      taken += std::size_t(sent);
      at += std::size_t(sent);
    }
    datagrams = datagrams.subspan(n);
  }
  return taken;
}

ReceiveBatch::ReceiveBatch(std::size_t count)
    : count_(count), buffers_(new std::uint8_t[count * kDatagramMax]), iov_(count), from_(count), messages_(count) {}

int ReceiveBatch::receive(int fd) {
  for (std::size_t i = 0; i < count_; ++i) {
    iov_[i] = {buffers_.get() + i * kDatagramMax, kDatagramMax};
    messages_[i] = {};
    messages_[i].msg_hdr.msg_iov = &iov_[i];
    messages_[i].msg_hdr.msg_iovlen = 1;
    messages_[i].msg_hdr.msg_name = &from_[i];
    messages_[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
  }
  while (true) {
    int n = ::recvmmsg(fd, messages_.data(), unsigned(count_), MSG_DONTWAIT, nullptr);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

std::span<std::uint8_t> ReceiveBatch::datagram(std::size_t i) {
  return {buffers_.get() + i * kDatagramMax, messages_[i].msg_len};
}

sockaddr_in6 ReceiveBatch::from(std::size_t i) const { return to_mapped(from_[i]); }

}  // namespace novra::tunnel::wg
