#include "tests/fake_team_server/fake_team_server.hpp"

#include <atomic>
#include <utility>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

namespace novra::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct FakeTeamServer::State {
  std::string token;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;  // guards everything below
  std::map<std::string, std::string> packages;  // "<id>/<version>"
  TeamServerReply can_sideload{200, R"({"canSideload":false})"};
  TeamServerReply notify{204, ""};
  TeamServerReply me{200, R"({"id":"studio-user-1","displayName":"Studio User"})"};
  TeamServerReply health{200, R"({"status":"ok"})"};
  std::map<std::string, TeamServerReply> files;
  std::vector<TeamServerRequest> log;

  TeamServerReply answer(const TeamServerRequest& r) {
    std::string path = r.target.substr(0, r.target.find('?'));
    std::lock_guard lock(mutex);
    log.push_back(r);
    if (auto f = files.find(path); f != files.end()) return f->second;
    if (!path.starts_with("/v1/")) return {404, "not found", "text/plain"};
    if (path == "/v1/health" && r.method == "GET") return health;
    auto auth = r.headers.find("authorization");
    if (auth == r.headers.end() || auth->second != "Bearer " + token) return {401, R"({"error":"unauthorized"})"};
    if (path == "/v1/me/can-sideload" && r.method == "GET") return can_sideload;
    if (path == "/v1/notifications" && r.method == "POST") return notify;
    if (path == "/v1/me" && r.method == "GET") return me;
    constexpr std::string_view kPlugins = "/v1/plugins/";
    if (path.starts_with(kPlugins) && r.method == "GET") {
      std::string_view rest = std::string_view(path).substr(kPlugins.size());
      auto slash = rest.find("/download/");
      if (slash != std::string_view::npos) {
        std::string key = std::string(rest.substr(0, slash)) + "/" + std::string(rest.substr(slash + 10));
        if (auto p = packages.find(key); p != packages.end()) return {200, p->second, "application/gzip"};
      }
    }
    return {404, R"({"error":"not found"})"};
  }

  void serve(tcp::socket socket) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      http::read(socket, buffer, req, ec);
      if (ec) break;
      TeamServerRequest r;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      for (const auto& field : req) {
        std::string name(field.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers[name] = std::string(field.value());
      }
      r.body = req.body();
      TeamServerReply a = answer(r);
      http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
      if (!a.content_type.empty() && !a.body.empty()) res.set(http::field::content_type, a.content_type);
      res.body() = a.body;
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      http::write(socket, res, ec);
      if (ec || !req.keep_alive()) break;
    }
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
};

FakeTeamServer::FakeTeamServer(std::string token) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.token = std::move(token);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  s.acceptor.open(ep.protocol());
  s.acceptor.set_option(asio::socket_base::reuse_address(true));
  s.acceptor.bind(ep);
  s.acceptor.listen();
  s.port = s.acceptor.local_endpoint().port();
  s.thread = std::thread([&s, weak = std::weak_ptr<State>(state_)] {
    for (;;) {
      tcp::socket socket(s.io);
      beast::error_code ec;
      s.acceptor.accept(socket, ec);
      if (s.stopping.load()) break;
      if (ec) continue;
      // A connection ends when its client closes it; it keeps the state alive.
      std::thread([state = weak.lock(), sock = std::move(socket)]() mutable { state->serve(std::move(sock)); }).detach();
    }
  });
}

FakeTeamServer::~FakeTeamServer() {
  State& s = *state_;
  s.stopping.store(true);
  beast::error_code ec;
  // Wake the accept call with a connection of our own.
  tcp::socket poke(s.io);
  poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), s.port), ec);
  s.thread.join();
  poke.close(ec);
  s.acceptor.close(ec);
}

std::string FakeTeamServer::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }
const std::string& FakeTeamServer::token() const { return state_->token; }

void FakeTeamServer::add_plugin(std::string id, std::string version, std::string package) {
  std::lock_guard lock(state_->mutex);
  state_->packages[id + "/" + version] = std::move(package);
}
void FakeTeamServer::set_can_sideload(TeamServerReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->can_sideload = std::move(reply);
}
void FakeTeamServer::set_notify_reply(TeamServerReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->notify = std::move(reply);
}
void FakeTeamServer::set_me_reply(TeamServerReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->me = std::move(reply);
}
void FakeTeamServer::set_health_reply(TeamServerReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->health = std::move(reply);
}
void FakeTeamServer::put_file(std::string path, std::string bytes, std::string content_type) {
  std::lock_guard lock(state_->mutex);
  state_->files[std::move(path)] = TeamServerReply{200, std::move(bytes), std::move(content_type)};
}
std::vector<TeamServerRequest> FakeTeamServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}
std::size_t FakeTeamServer::count(std::string_view method, std::string_view path_prefix) const {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  for (const auto& r : state_->log)
    if (r.method == method && std::string_view(r.target).starts_with(path_prefix)) ++n;
  return n;
}

}  // namespace novra::testing
