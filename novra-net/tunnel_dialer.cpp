/*
 * Opens a TCP connection to a destination by way of a helper on the loopback interface.
 * data_channel_dial connects to the helper's port, sends one line with the token, host and port,
 * and reads one reply line; after a positive reply the same socket is handed to the caller.
 * Connecting and reading the reply share one deadline, so time spent on the first is gone for the
 * second. A timeout in either becomes tunnel_unavailable, while other socket errors and unreadable
 * replies become helper_crashed.
 */
#include "novra-net/tunnel_dialer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "novra-tunnel/wire/wire_constants.hpp"
#include "novra-tunnel/wire/dial_messages.hpp"

namespace novra::net {

namespace wire = tunnel::wire;

std::expected<platform::UniqueFd, NetError> HelperDialer::dial(std::string_view host, std::uint16_t port) {
  return data_channel_dial(token_, data_port_, host, port);
}

std::expected<platform::UniqueFd, NetError> data_channel_dial(std::string_view token, std::uint16_t data_port,
                                                              std::string_view host, std::uint16_t port,
                                                              std::chrono::milliseconds limit) {
  Deadline deadline = deadline_after(limit);
  auto no_answer = [] { return std::unexpected(NetError::tunnel_unavailable("no answer through the tunnel")); };

  // Only the helper's address is built here; the destination's host travels as text in the
  // request, so no name is looked up on this side.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(data_port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto fd = connect_tcp(reinterpret_cast<const sockaddr*>(&to), sizeof to, deadline);
  if (!fd) {
    if (fd.error().kind == IoErrorKind::timed_out) return no_answer();
    return std::unexpected(NetError::helper_crashed("data channel: " + fd.error().text));
  }

  std::string line = wire::encode_dial_request({.token = std::string(token), .host = std::string(host), .port = port});
  line.push_back('\n');
  if (auto w = write_all(fd->get(), line); !w) return std::unexpected(NetError::helper_crashed(w.error().text));

  // One byte at a time, so that nothing behind the line feed is taken.
  std::string reply;
  while (true) {
    char b = 0;
    auto r = read_exact(fd->get(), std::span<char>(&b, 1), deadline);
    if (!r) {
      if (r.error().kind == IoErrorKind::timed_out) return no_answer();
      return std::unexpected(NetError::helper_crashed("data channel closed"));
    }
    if (b == '\n') break;
    // Tested before the append, so a reply of exactly kDialLineLimit bytes still passes if the
    // line feed comes next, and the buffer never grows past the limit.
    if (reply.size() == wire::kDialLineLimit) return std::unexpected(NetError::helper_crashed("oversized reply"));
    reply.push_back(b);
  }
  auto decoded = wire::decode_dial_reply(reply);
  if (!decoded) return std::unexpected(NetError::helper_crashed("bad reply"));
  if (decoded->ok) return std::move(*fd);
  if (decoded->code == wire::kDialNotAllowed) return std::unexpected(NetError::not_allowed());
  if (decoded->code == wire::kDialTunnelDown) return std::unexpected(NetError::tunnel_unavailable(decoded->message));
  // Any other code ends up here, with the helper's message kept.
  return std::unexpected(NetError::dial_failed(decoded->message));
}

}  // namespace novra::net
