// novra-tunnel: the tunnel helper the app starts as its child. It talks to
// the app over its standard streams and one loopback data port only.
#include <unistd.h>

#include <csignal>
#include <string>

#include "novra-tunnel/helper/controller.hpp"
#include "novra-tunnel/helper/peer_pid.hpp"
#include "platform/clock.hpp"

int main() {
  using namespace novra::tunnel;
  // A peer that goes away mid-write must end that connection, not the helper.
  std::signal(SIGPIPE, SIG_IGN);
  auto logf = [](std::string text) {
    std::string line = "novra-tunnel: " + text + "\n";
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
  };
  auto peer_ok = [](std::uint32_t parent) -> helper::PeerCheck {
    return [parent](int fd) {
      auto owner = helper::peer_pid(fd);
      return owner && parent != 0 && *owner == parent;
    };
  };
  helper::Controller controller(logf, peer_ok, STDOUT_FILENO, novra::platform::steady_clock());
  controller.run(STDIN_FILENO);
  return 0;
}
