// A stand-in for the tunnel helper that speaks its wire protocol and does
// what a control file says, so that the app's client, the supervisor and
// the gateway can be tested without a WireGuard peer.
//
// NOVRA_FAKE_HELPER_CONTROL names a JSON file read again for every request:
//   protocol     the protocol a hello answers (default 1; null leaves it out)
//   dataPort     false: hello answers no data port
//   age, rx, tx  the peer status a status request answers
//   fail         {"<op>": "<error>"}: that op answers ok false
//   silent       ["<op>"]: that op is never answered
//   exitOn       "<op>": the helper exits when it reads that op
//   probeHost    dials of this host are answered by a tiny HTTP server
//   httpStatus   its status line after "HTTP/1.1 " (default "200 OK")
//   dialCode     a DialReply code every dial answers (empty: dials succeed)
//   map          {"<host>": "<address>"}: where a dialled name really goes
// Dials of any other host connect to it for real and relay the bytes.
// NOVRA_FAKE_HELPER_LOG, when set, gets one line "<id> <op>" per request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-net/gateway_state.hpp"
#include "novra-net/socket_io.hpp"
#include "novra-tunnel/wire/dial_messages.hpp"
#include "novra-tunnel/wire/helper_request.hpp"
#include "novra-tunnel/wire/helper_response.hpp"

namespace {

namespace wire = novra::tunnel::wire;
namespace net = novra::net;

nlohmann::json control() {
  const char* path = std::getenv("NOVRA_FAKE_HELPER_CONTROL");
  if (!path) return nlohmann::json::object();
  std::ifstream in(path);
  auto j = nlohmann::json::parse(in, nullptr, false);
  return j.is_object() ? j : nlohmann::json::object();
}

void log_request(const wire::HelperRequest& r) {
  const char* path = std::getenv("NOVRA_FAKE_HELPER_LOG");
  if (!path) return;
  std::ofstream(path, std::ios::app) << r.id << ' ' << r.op << '\n';
}

struct DataPort {
  int listener = -1;
  std::uint16_t port = 0;
  std::string token;
  std::thread acceptor;
  std::mutex mutex;  // guards connections and fds
  std::vector<std::thread> connections;
  std::vector<int> fds;
  std::atomic<bool> stopping{false};
};

void copy(int from, int to) {
  char buf[8192];
  while (true) {
    ssize_t n = ::recv(from, buf, sizeof buf, 0);
    if (n <= 0) break;
    if (!net::write_all(to, std::string_view(buf, static_cast<std::size_t>(n)))) break;
  }
  ::shutdown(to, SHUT_WR);
}

void serve(DataPort& dp, int fd) {
  std::string line;
  char c;
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line.push_back(c);
  auto request = wire::decode_dial_request(line);
  if (!request || request->token != dp.token) return;
  nlohmann::json ctl = control();
  if (const char* path = std::getenv("NOVRA_FAKE_HELPER_LOG")) std::ofstream(path, std::ios::app) << "dial " << request->host << '\n';
  std::string code = ctl.value("dialCode", "");
  if (!code.empty()) {
    (void)net::write_all(fd, wire::encode_dial_reply({.ok = false, .code = code, .message = "fake " + code}) + "\n");
    return;
  }
  if (request->host == ctl.value("probeHost", "")) {
    (void)net::write_all(fd, wire::encode_dial_reply({.ok = true}) + "\n");
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head.push_back(c);
    (void)net::write_all(fd, "HTTP/1.1 " + ctl.value("httpStatus", "200 OK") + "\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  std::string host = request->host;
  if (ctl.contains("map") && ctl["map"].contains(host)) host = ctl["map"][host].get<std::string>();
  auto addresses = net::resolve_host(host, static_cast<std::uint16_t>(request->port));
  if (!addresses) {
    (void)net::write_all(fd, wire::encode_dial_reply({.ok = false, .code = "dialFailed", .message = addresses.error().detail}) + "\n");
    return;
  }
  auto out = net::gateway_connect_direct(*addresses);
  if (!out) {
    (void)net::write_all(fd, wire::encode_dial_reply({.ok = false, .code = "dialFailed", .message = out.error().detail}) + "\n");
    return;
  }
  (void)net::write_all(fd, wire::encode_dial_reply({.ok = true}) + "\n");
  std::thread back([&] { copy(out->get(), fd); });
  copy(fd, out->get());
  back.join();
}

void open_data_port(DataPort& dp) {
  dp.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(dp.listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(dp.listener, 64);
  socklen_t len = sizeof a;
  ::getsockname(dp.listener, reinterpret_cast<sockaddr*>(&a), &len);
  dp.port = ntohs(a.sin_port);
  dp.acceptor = std::thread([&dp] {
    while (true) {
      int fd = ::accept4(dp.listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0 || dp.stopping) {
        if (fd >= 0) ::close(fd);
        return;
      }
      std::lock_guard lock(dp.mutex);
      dp.fds.push_back(fd);
      dp.connections.emplace_back([&dp, fd] { serve(dp, fd); ::shutdown(fd, SHUT_RDWR); });
    }
  });
}

void close_data_port(DataPort& dp) {
  if (dp.listener < 0) return;
  dp.stopping = true;
  ::shutdown(dp.listener, SHUT_RDWR);
  dp.acceptor.join();
  ::close(dp.listener);
  std::lock_guard lock(dp.mutex);
  for (int fd : dp.fds) ::shutdown(fd, SHUT_RDWR);
  for (auto& t : dp.connections) t.join();
  for (int fd : dp.fds) ::close(fd);
}

}  // namespace

int main() {
  std::cerr << "fake helper started" << std::endl;
  DataPort dp;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto request = wire::decode_helper_request(line);
    if (!request) {
      std::cout << wire::encode_helper_response({.id = 0, .ok = false, .error = "bad request"}) << std::endl;
      continue;
    }
    log_request(*request);
    nlohmann::json ctl = control();
    if (ctl.value("exitOn", "") == request->op) break;
    bool silent = false;
    for (const auto& op : ctl.value("silent", nlohmann::json::array())) silent = silent || op == request->op;
    if (silent) continue;
    wire::HelperResponse reply{.id = request->id, .ok = true};
    if (ctl.contains("fail") && ctl["fail"].contains(request->op)) {
      reply.ok = false;
      const auto& why = ctl["fail"][request->op];
      reply.error = why.is_string() ? why.get<std::string>() : "";
    } else if (request->op == "hello") {
      dp.token = request->token;
      if (dp.listener < 0) open_data_port(dp);
      if (!ctl.contains("protocol")) reply.protocol = 1;
      else if (ctl["protocol"].is_number_integer()) reply.protocol = ctl["protocol"].get<std::int64_t>();
      reply.version = "0.1.0";
      if (ctl.value("dataPort", true)) reply.dataPort = dp.port;
    } else if (request->op == "status") {
      reply.status = wire::PeerStatus{.handshakeAgeSec = ctl.value("age", std::int64_t{-1}),
                                      .rxBytes = ctl.value("rx", std::int64_t{0}),
                                      .txBytes = ctl.value("tx", std::int64_t{0}),
                                      .endpoint = "127.0.0.1:51820"};
    }
    std::cout << wire::encode_helper_response(reply) << std::endl;
    std::cerr << "answered " << request->op << std::endl;
    if (request->op == "shutdown") break;
  }
  close_data_port(dp);
  return 0;
}
