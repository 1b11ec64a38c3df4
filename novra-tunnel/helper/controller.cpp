#include "novra-tunnel/helper/controller.hpp"

#include <unistd.h>

#include <cerrno>

#include "novra-tunnel/wire/dial_messages.hpp"
#include "novra-tunnel/wire/line_splitter.hpp"
#include "novra-tunnel/wire/wire_constants.hpp"

namespace novra::tunnel::helper {

Controller::Controller(LogFn logf, PeerCheckFactory peer_ok, int out_fd, platform::Clock& clock)
    : logf_(std::move(logf)), peer_ok_(std::move(peer_ok)), out_fd_(out_fd), clock_(clock) {}

Controller::~Controller() { teardown(); }

void Controller::run(int in_fd) {
  wire::LineSplitter splitter(wire::kControlLineLimit, wire::LineEnding::OptionalCarriageReturn);
  std::string buf(wire::kControlLineInitial, '\0');
  bool more = true;
  while (more) {
    auto line = splitter.next();
    if (!line) {
      if (splitter.overflowed()) break;
      ssize_t n = ::read(in_fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        splitter.push(std::string_view(buf.data(), std::size_t(n)));
        continue;
      }
      line = splitter.finish();  // the end of input; a last line without its line feed counts
      more = false;
      if (!line) break;
    }
    auto request = wire::decode_helper_request(*line);
    if (!request) {
      send({.id = 0, .ok = false, .error = "bad request"});
      continue;
    }
    if (!handle(*request)) break;
  }
  teardown();
}

bool Controller::handle(const wire::HelperRequest& request) {
  wire::HelperResponse response{.id = request.id, .ok = true};
  auto fail = [&](std::string text) {
    response.ok = false;
    response.error = std::move(text);
  };
  const std::string& op = request.op;
  if (op == "hello") {
    hello(request, response);
  } else if (op == "up") {
    up(request, response);
  } else if (op == "down") {
    down();
  } else if (op == "status" || op == "reset" || op == "rebind") {
    std::shared_ptr<Tunnel> t = tunnel();
    if (!t) {
      fail(std::string(wire::kTunnelNotUp));
    } else if (op == "status") {
      if (auto s = t->status()) response.status = *s;
      else fail(s.error().text);
    } else if (op == "reset") {
      response.closed = t->reset();
    } else if (auto r = t->rebind(); !r) {
      fail(r.error().text);
    }
  } else if (op == "shutdown") {
    send(response);
    return false;
  } else {
    fail("unknown op");
  }
  send(response);
  return true;
}

void Controller::hello(const wire::HelperRequest& request, wire::HelperResponse& response) {
  std::lock_guard lock(mu_);
  auto fail = [&](std::string text) {
    response.ok = false;
    response.error = std::move(text);
  };
  if (data_) return fail("hello already done");
  if (request.token.size() < wire::kMinTokenBytes) return fail("token too short");
  auto server = DataServer::create(request.token, peer_ok_(request.parentPid));
  if (!server) return fail(server.error().text);
  data_ = std::move(*server);
  data_->serve();
  response.protocol = wire::kProtocolVersion;
  response.version = std::string(wire::kHelperVersion);
  response.dataPort = data_->port();
}

void Controller::up(const wire::HelperRequest& request, wire::HelperResponse& response) {
  auto fail = [&](std::string text) {
    response.ok = false;
    response.error = std::move(text);
  };
  if (!request.config) return fail("config required");
  std::lock_guard lock(mu_);
  if (!data_) return fail("hello first");
  if (tun_) {
    data_->set_tunnel(nullptr);
    tun_->close();
    tun_.reset();
  }
  auto t = Tunnel::up(logf_, *request.config, clock_);
  if (!t) return fail(t.error().text);
  tun_ = std::move(*t);
  data_->set_tunnel(tun_);
}

void Controller::down() {
  std::lock_guard lock(mu_);
  if (data_) data_->set_tunnel(nullptr);
  if (tun_) {
    tun_->close();
    tun_.reset();
  }
}

std::shared_ptr<Tunnel> Controller::tunnel() {
  std::lock_guard lock(mu_);
  return tun_;
}

void Controller::teardown() {
  down();
  std::unique_ptr<DataServer> data;
  {
    std::lock_guard lock(mu_);
    data = std::move(data_);
  }
  if (data) data->close();
}

void Controller::send(const wire::HelperResponse& response) {
  std::lock_guard lock(mu_);
  std::string line = wire::encode_helper_response(response) + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(out_fd_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the app is gone; its end of the input ends us
    rest.remove_prefix(std::size_t(n));
  }
}

}  // namespace novra::tunnel::helper
