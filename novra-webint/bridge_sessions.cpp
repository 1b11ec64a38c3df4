#include "novra-webint/bridge_sessions.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>
#include <variant>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "novra-core/try.hpp"
#include "novra-core/ids.hpp"
#include "novra-core/header_text.hpp"
#include "novra-core/text.hpp"
#include "platform/sigpipe_guard.hpp"
#include "platform/unique_fd.hpp"
#include "novra-webint/http_maker.hpp"

namespace novra::webint {

using novra::net::HttpRequest;
namespace json = core::json;
namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kIoTimeout = std::chrono::seconds(30);
constexpr auto kQuietGap = std::chrono::milliseconds(300);

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

std::expected<platform::UniqueFd, core::ApiError> tcp_connect(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    return std::unexpected(core::api_error_invalid_argument(fmt::format("resolve {}:{}: {}", host, port, ::gai_strerror(rc))));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  if (!found) return std::unexpected(core::api_error_invalid_argument(fmt::format("no address for {}:{}", host, port)));
  platform::UniqueFd fd(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol));
  if (!fd) return std::unexpected(core::api_error_io(fmt::format("connect {}:{}: {}", host, port, errno_text(errno))));
  if (::connect(fd.get(), found->ai_addr, found->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(core::api_error_io(fmt::format("connect {}:{}: {}", host, port, errno_text(errno))));
    pollfd p{fd.get(), POLLOUT, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kConnectTimeout).count()));
    int error = 0;
    socklen_t len = sizeof error;
    if (ready == 0) error = ETIMEDOUT;
    else if (ready < 0) error = errno;
    else ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len);
    if (error != 0) return std::unexpected(core::api_error_io(fmt::format("connect {}:{}: {}", host, port, errno_text(error))));
  }
  return fd;
}

struct TcpLink {
  platform::UniqueFd fd;
};

struct WsLink {
  asio::io_context io;
  beast::websocket::stream<asio::ip::tcp::socket> ws{io};
};

struct HttpLink {
  std::string base;
  HttpClient client;
};

// Runs one asynchronous step of the session's private io_context, at most
// `limit`; the step's error, or timed_out.
template <typename Start>
beast::error_code run_bounded(WsLink& link, std::chrono::steady_clock::duration limit, Start start) {
  std::optional<beast::error_code> done;
  link.io.restart();
  start([&](beast::error_code ec, auto&&...) { done = ec; });
  link.io.run_for(limit);
  if (done) return *done;
  beast::get_lowest_layer(link.ws).cancel();
  link.io.restart();
  link.io.run();  // lets the cancelled step finish
  return beast::error_code(asio::error::timed_out);
}

std::expected<nlohmann::json, core::ApiError> tcp_send(TcpLink& link, const nlohmann::json& data) {
  if (!data.is_string()) return std::unexpected(core::api_error_invalid_argument("tcp send expects a string `data`"));
  const std::string& text = data.get_ref<const std::string&>();
  {
    platform::SigpipeGuard quiet_pipe;
    std::string_view left = text;
    while (!left.empty()) {
      pollfd p{link.fd.get(), POLLOUT, 0};
      int ready = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kIoTimeout).count()));
      if (ready <= 0) return std::unexpected(core::api_error_io("tcp write: " + errno_text(ready == 0 ? ETIMEDOUT : errno)));
      ssize_t put = ::send(link.fd.get(), left.data(), left.size(), MSG_NOSIGNAL);
      if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (put < 0) return std::unexpected(core::api_error_io("tcp write: " + errno_text(errno)));
      left.remove_prefix(static_cast<std::size_t>(put));
    }
  }
  std::string reply;
  auto wait = std::chrono::milliseconds(kIoTimeout);
  std::array<char, 4096> buffer{};
  for (;;) {
    pollfd p{link.fd.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(core::api_error_io("tcp read: " + errno_text(errno)));
    if (ready == 0) break;  // quiet: the reply is complete
    ssize_t got = ::recv(link.fd.get(), buffer.data(), buffer.size(), 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return std::unexpected(core::api_error_io("tcp read: " + errno_text(errno)));
    if (got == 0) break;
    reply.append(buffer.data(), static_cast<std::size_t>(got));
    if (reply.size() > kBridgeReplyCap)
      return std::unexpected(core::api_error_invalid_argument(fmt::format("tcp reply exceeds the {}-byte cap", kBridgeReplyCap)));
    wait = kQuietGap;
  }
  return nlohmann::json(core::utf8_lossy(reply));
}

std::expected<nlohmann::json, core::ApiError> ws_send(WsLink& link, const nlohmann::json& data) {
  if (!data.is_string()) return std::unexpected(core::api_error_invalid_argument("ws send expects a string `data`"));
  const std::string& text = data.get_ref<const std::string&>();
  link.ws.text(true);
  if (auto ec = run_bounded(link, kIoTimeout, [&](auto handler) { link.ws.async_write(asio::buffer(text), handler); }))
    return std::unexpected(core::api_error_io("ws send: " + ec.message()));
  beast::flat_buffer buffer;
  buffer.max_size(kBridgeReplyCap);
  auto ec = run_bounded(link, kIoTimeout, [&](auto handler) { link.ws.async_read(buffer, handler); });
  if (ec == beast::websocket::error::closed) return std::unexpected(core::api_error_io("ws closed by peer"));
  if (ec) return std::unexpected(core::api_error_io("ws read: " + ec.message()));
  return nlohmann::json(core::utf8_lossy(beast::buffers_to_string(buffer.data())));
}

std::expected<nlohmann::json, core::ApiError> http_send(HttpLink& link, const nlohmann::json& data) {
  static const nlohmann::json kNone = nlohmann::json::object();
  const nlohmann::json& d = data.is_object() ? data : kNone;
  std::string method = core::ascii_upper(d.contains("method") && d["method"].is_string() ? d["method"].get<std::string>() : "GET");
  constexpr std::array<std::string_view, 5> kMethods = {"GET", "POST", "PUT", "DELETE", "PATCH"};
  if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end())
    return std::unexpected(core::api_error_invalid_argument("unsupported method " + method));
  std::string path = d.contains("path") && d["path"].is_string() ? d["path"].get<std::string>() : "/";
  if (path.starts_with("/")) path.erase(0, 1);
  HttpRequest r;
  r.method = method;
  r.url = link.base + "/" + path;
  if (d.contains("headers") && d["headers"].is_object())
    for (const auto& [name, value] : d["headers"].items())
      if (value.is_string()) r.headers.emplace_back(name, value.get<std::string>());
  if (d.contains("body")) r.body = d["body"].is_string() ? d["body"].get<std::string>() : d["body"].dump();
  // A redirect would lead past the session's granted host and port.
  r.follow_redirects = false;
  std::string body;
  bool over = false;
  r.on_body = [&](std::string_view bytes) {
    body.append(bytes.substr(0, std::min(bytes.size(), kBridgeReplyCap + 1 - body.size())));
    over = body.size() > kBridgeReplyCap;
    return !over;
  };
  long status = 0;
  r.on_response = [&](long s, const HttpHeaders&) {
    status = s;
    return true;
  };
  auto reply = link.client.send(r);
  if (over) return std::unexpected(core::api_error_invalid_argument(fmt::format("http reply exceeds the {}-byte cap", kBridgeReplyCap)));
  if (!reply) {
    if (status != 0) return std::unexpected(core::api_error_io("http body: " + reply.error().message));
    return std::unexpected(core::api_error_io("http send: " + reply.error().message));
  }
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : reply->headers)
    if (core::header_value_printable(value)) headers[core::ascii_lower(name)] = value;
  std::string text = core::utf8_lossy(body);
  nlohmann::json out_body = text;
  if (d.contains("json") && d["json"].is_boolean() && d["json"].get<bool>()) {
    auto parsed = json::read_text(std::move(text), json::read_free_value);
    if (!parsed) return std::unexpected(core::api_error_internal("reply is not valid json: " + parsed.error().text()));
    out_body = std::move(*parsed);
  }
  return nlohmann::json{{"status", reply->status}, {"headers", std::move(headers)}, {"body", std::move(out_body)}};
}

}  // namespace

class BridgeSession {
 public:
  BridgeSession(std::string owner, BridgeTarget target, std::variant<TcpLink, std::unique_ptr<WsLink>, HttpLink> link)
      : owner_(std::move(owner)), target_(std::move(target)), link_(std::move(link)) {}

  const std::string& owner() const { return owner_; }
  const BridgeTarget& target() const { return target_; }

  std::expected<nlohmann::json, core::ApiError> send(const nlohmann::json& data) {
    std::lock_guard lock(mutex_);
    if (auto* tcp = std::get_if<TcpLink>(&link_)) return tcp_send(*tcp, data);
    if (auto* ws = std::get_if<std::unique_ptr<WsLink>>(&link_)) return ws_send(**ws, data);
    return http_send(std::get<HttpLink>(link_), data);
  }

 private:
  const std::string owner_;
  const BridgeTarget target_;
  std::mutex mutex_;  // held for one whole exchange
  std::variant<TcpLink, std::unique_ptr<WsLink>, HttpLink> link_;
};

json::Result<BridgeTarget> read_bridge_target(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"transport", "host", "port"};
  auto r = TRY(json::Record::open(v, "BridgeTarget", kFields));
  BridgeTarget t;
  t.transport = TRY(r.required<std::string>("transport"));
  t.host = TRY(r.required<std::string>("host"));
  t.port = TRY(r.required<std::uint16_t>("port"));
  return t;
}

std::expected<BridgeTarget, WebintError> bridge_target_from(const nlohmann::json& value) {
  auto r = json::read_text(value.dump(), read_bridge_target);
  if (!r) return std::unexpected(WebintError{r.error().message});
  return std::move(*r);
}

bool bridge_loopback_host(std::string_view host) {
  std::string h(core::unicode_trim(host));
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (core::ascii_lower(h) == "localhost") return true;
  in_addr v4{};
  if (h.find(':') == std::string::npos && ::inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

BridgeRegistry::BridgeRegistry(HttpClientMaker http_client) : http_client_(std::move(http_client)) {}
BridgeRegistry::~BridgeRegistry() = default;

std::expected<std::string, core::ApiError> BridgeRegistry::connect(std::string_view owner, const BridgeTarget& target) {
  std::variant<TcpLink, std::unique_ptr<WsLink>, HttpLink> link;
  if (target.transport == "tcp") {
    auto fd = TRY(tcp_connect(target.host, target.port));
    link = TcpLink{std::move(fd)};
  } else if (target.transport == "ws") {
    auto fd = TRY(tcp_connect(target.host, target.port));
    auto ws = std::make_unique<WsLink>();
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&peer), &len);
    beast::error_code ec;
    ws->ws.next_layer().assign(peer.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd.release(), ec);
    if (ec) return std::unexpected(core::api_error_io("ws handshake: " + ec.message()));
    const std::string authority = target.host + ":" + std::to_string(target.port);
    ec = run_bounded(*ws, kIoTimeout, [&](auto handler) { ws->ws.async_handshake(authority, "/", handler); });
    if (ec) return std::unexpected(core::api_error_io("ws handshake: " + ec.message()));
    link = std::move(ws);
  } else if (target.transport == "http") {
    auto client = TRY(http_client_());
    link = HttpLink{"http://" + target.host + ":" + std::to_string(target.port), std::move(client)};
  } else {
    return std::unexpected(core::api_error_invalid_argument("unsupported bridge transport '" + target.transport + "'"));
  }
  auto session = std::make_shared<BridgeSession>(std::string(owner), target, std::move(link));
  const std::string id = core::new_uuid_simple();
  std::shared_ptr<BridgeSession> refused;  // closed after the lock is let go
  {
    std::lock_guard lock(mutex_);
    const auto owned = static_cast<std::size_t>(
        std::count_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.second->owner() == owner; }));
    if (sessions_.size() >= kBridgeMaxSessions || owned >= kBridgeChipShare) {
      refused = std::move(session);
    } else {
      sessions_.emplace(id, std::move(session));
      return id;
    }
  }
  return std::unexpected(core::api_error_busy("too many open bridge sessions"));
}

std::expected<std::shared_ptr<BridgeSession>, core::ApiError> BridgeRegistry::find(std::string_view owner, std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::unexpected(core::api_error_not_found("no bridge session '" + std::string(id) + "'"));
  if (it->second->owner() != owner)
    return std::unexpected(core::api_error_permission_denied("bridge session belongs to another plugin"));
  return it->second;
}

std::expected<void, core::ApiError> BridgeRegistry::close(std::string_view owner, std::string_view id) {
  std::shared_ptr<BridgeSession> gone;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return {};
    if (it->second->owner() != owner)
      return std::unexpected(core::api_error_permission_denied("bridge session belongs to another plugin"));
    gone = std::move(it->second);
    sessions_.erase(it);
  }
  return {};
}

void BridgeRegistry::close_chip(std::string_view owner) {
  std::vector<std::shared_ptr<BridgeSession>> gone;
  {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (it->second->owner() == owner) {
        gone.push_back(std::move(it->second));
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

std::size_t BridgeRegistry::open_sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

const BridgeTarget& bridge_session_target(const BridgeSession& session) { return session.target(); }

std::expected<nlohmann::json, core::ApiError> bridge_session_send(BridgeSession& session, const nlohmann::json& data) {
  return session.send(data);
}

}  // namespace novra::webint
