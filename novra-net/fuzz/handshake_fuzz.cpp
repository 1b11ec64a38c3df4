// libFuzzer target: what a local process can send the gateway, and the
// configuration files a user can import. The first byte picks the reader:
// the SOCKS5 handshake, the relay handshake, the WireGuard file reader, the
// stored configuration reader, a server URL and a CONNECT target.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "novra-net/conf_parse.hpp"
#include "novra-net/gateway_targets.hpp"
#include "novra-net/relay_handshake.hpp"
#include "novra-net/socks_handshake.hpp"
#include "novra-net/tunnel_config.hpp"

namespace {

using namespace novra::net;

// The bytes arrive on a socket whose sender has closed after them.
template <typename F>
void over_socket(std::string_view bytes, F&& handshake) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  int size = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  (void)!::write(fds[1], bytes.data(), bytes.size());
  ::shutdown(fds[1], SHUT_WR);
  handshake(fds[0]);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 64 * 1024) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: over_socket(bytes, [](int fd) { (void)socks_handshake(fd); }); break;
    case 1:
      over_socket(bytes, [](int fd) {
        (void)relay_handshake(fd, RelaySettings{std::string(64, 'a'), "server.example", 443});
      });
      break;
    case 2: {
      auto parsed = parse_tunnel_conf(bytes);
      if (parsed) (void)tunnel_config_view(parsed->config);
      break;
    }
    case 3: (void)tunnel_config_from_json_text(std::string(bytes)); break;
    case 4: {
      auto t = gateway_build_targets({std::string(bytes)}, std::string(bytes));
      if (t) (void)classify_target(*t, bytes);
      (void)parse_target_url(bytes);
      break;
    }
    default: (void)parse_connect_target(bytes); break;
  }
  return 0;
}
