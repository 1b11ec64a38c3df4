#include "novra-tunnel/wg/udp_batch.hpp"

#include <netinet/udp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "novra-tunnel/wg/endpoint_text.hpp"

namespace novra::tunnel::wg {

namespace {

// Datagrams per sendmmsg call: large enough to cover one burst of the
// stack's segments, small enough to keep the headers on the stack.
constexpr std::size_t kSendChunk = 128;
// One segmented message: at most 64 datagrams (older kernels' bound) and
// what one UDP datagram may hold.
constexpr std::size_t kSegmentsMax = 64;
constexpr std::size_t kSegmentBytesMax = 65000;

bool same_destination(const sockaddr_in6& a, const sockaddr_in6& b) {
  return a.sin6_port == b.sin6_port && std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
}

// The kernel's answers that mean segmentation itself is refused here (no
// checksum offload on the route, a segment above the route's MTU, an old
// kernel), not that the datagrams could not go.
bool refuses_segmentation(int error) {
  return error == EIO || error == EINVAL || error == EOPNOTSUPP || error == ENOPROTOOPT || error == EMSGSIZE;
}

std::size_t send_chunk(int fd, bool v6, std::atomic<bool>& segment, std::span<const Datagram> d,
                       const SendManyFn& send_many) {
  const std::size_t n = d.size();
  mmsghdr messages[kSendChunk];
  iovec iov[kSendChunk];
  sockaddr_in v4[kSendChunk];
  alignas(cmsghdr) char control[kSendChunk][CMSG_SPACE(sizeof(std::uint16_t))];
  std::size_t first[kSendChunk], count[kSendChunk];
  const bool segmenting = segment.load(std::memory_order_relaxed);
  std::size_t m = 0;
  for (std::size_t i = 0; i < n;) {
    iov[i] = {const_cast<std::uint8_t*>(d[i].bytes.data()), d[i].bytes.size()};
    std::size_t j = i + 1, bytes = d[i].bytes.size();
    if (segmenting) {
      // All but the last of a run are as long as the first; the last may be shorter.
      while (j < n && j - i < kSegmentsMax && d[j - 1].bytes.size() == d[i].bytes.size() &&
             d[j].bytes.size() <= d[i].bytes.size() && bytes + d[j].bytes.size() <= kSegmentBytesMax &&
             same_destination(d[j].to, d[i].to)) {
        iov[j] = {const_cast<std::uint8_t*>(d[j].bytes.data()), d[j].bytes.size()};
        bytes += d[j].bytes.size();
        ++j;
      }
    }
    msghdr& h = messages[m].msg_hdr;
    h = {};
    messages[m].msg_len = 0;
    h.msg_iov = &iov[i];
    h.msg_iovlen = j - i;
    if (v6) {
      h.msg_name = const_cast<sockaddr_in6*>(&d[i].to);
      h.msg_namelen = sizeof(sockaddr_in6);
    } else {
      v4[m] = {};
      v4[m].sin_family = AF_INET;
      v4[m].sin_port = d[i].to.sin6_port;
      std::memcpy(&v4[m].sin_addr, d[i].to.sin6_addr.s6_addr + 12, 4);
      h.msg_name = &v4[m];
      h.msg_namelen = sizeof(sockaddr_in);
    }
    if (j - i > 1) {
      h.msg_control = control[m];
      h.msg_controllen = sizeof control[m];
      cmsghdr* c = CMSG_FIRSTHDR(&h);
      c->cmsg_level = SOL_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
      std::uint16_t size = std::uint16_t(d[i].bytes.size());
      std::memcpy(CMSG_DATA(c), &size, sizeof size);
    }
    first[m] = i;
    count[m] = j - i;
    ++m;
    i = j;
  }
  // The kernel stops at the first message it refuses: reported as a short
  // count when some went before it, as -1 when it was the first.
  std::size_t taken = 0, at = 0;
  while (at < m) {
    int sent = send_many(fd, messages + at, unsigned(m - at), MSG_DONTWAIT);
    if (sent < 0) {
      int error = errno;
      if (error == EINTR) continue;
      if (count[at] > 1 && refuses_segmentation(error)) {
        segment.store(false, std::memory_order_relaxed);
        taken += send_chunk(fd, v6, segment, d.subspan(first[at], count[at]), send_many);
      }
      ++at;  // dropped
      continue;
    }
    if (sent == 0) {
      ++at;
      continue;
    }
    for (std::size_t k = at; k < at + std::size_t(sent); ++k) taken += count[k];
    at += std::size_t(sent);
  }
  return taken;
}

}  // namespace

std::size_t send_datagrams(int fd, bool v6, std::atomic<bool>& segment, std::span<const Datagram> datagrams,
                           const SendManyFn& send_many) {
  std::size_t taken = 0;
  while (!datagrams.empty()) {
    std::size_t n = std::min(datagrams.size(), kSendChunk);
    taken += send_chunk(fd, v6, segment, datagrams.first(n), send_many);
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
