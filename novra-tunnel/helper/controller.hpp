#pragma once
// The helper's control channel: requests read one line at a time from the
// input, performed in order against the data server and the tunnel, one
// reply line each on the output.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "novra-tunnel/helper/data_server.hpp"
#include "novra-tunnel/tunnel.hpp"
#include "novra-tunnel/wire/helper_request.hpp"
#include "novra-tunnel/wire/helper_response.hpp"
#include "platform/clock.hpp"

namespace novra::tunnel::helper {

// Given the parent's process id, the owner check of data-channel connections.
using PeerCheckFactory = std::function<PeerCheck(std::uint32_t parent_pid)>;

class Controller {
 public:
  Controller(LogFn logf, PeerCheckFactory peer_ok, int out_fd, platform::Clock& clock);
  ~Controller();

  // Reads requests from `in_fd` until shutdown, the end of the input, a read
  // failure or a line over 1 MiB; then closes the tunnel and the data port.
  void run(int in_fd);
  // One decoded request; false to stop reading.
  bool handle(const wire::HelperRequest& request);

 private:
  void hello(const wire::HelperRequest& request, wire::HelperResponse& response);
  void up(const wire::HelperRequest& request, wire::HelperResponse& response);
  void down();
  std::shared_ptr<Tunnel> tunnel();
  void teardown();
  void send(const wire::HelperResponse& response);

  LogFn logf_;
  PeerCheckFactory peer_ok_;
  int out_fd_;
  platform::Clock& clock_;
  std::mutex mu_;  // guards data_ and tun_, and serialises reply lines
  std::unique_ptr<DataServer> data_;
  std::shared_ptr<Tunnel> tun_;
};

}  // namespace novra::tunnel::helper
