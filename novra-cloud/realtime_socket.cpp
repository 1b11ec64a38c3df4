/*
 * Turns Beast's asynchronous WebSocket stream into blocking calls with a time limit. A call starts
 * an operation whose handler sets a flag or queues a result, then drives the io_context on the
 * caller's own thread until that happens or the time is up. Connecting resolves the host, opens
 * TCP and does the TLS and WebSocket handshakes, and an RtSocket exists only once all have
 * succeeded. A read may stay pending between calls, so a message can also arrive during a write
 * and wait in the queue.
 */
#include "novra-cloud/realtime_socket.hpp"

#include <deque>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace novra::cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

bool is_ip_address(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// `label` counts the characters since the last dot, so "a..b" and "a." both fail on an empty
// label.
bool valid_dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    if (++label > 63) return false;
  }
  return label > 0;
}

}  // namespace

RtEndpoint rt_endpoint(std::string_view base_url, std::optional<std::filesystem::path> ca_file) {
  while (base_url.starts_with("https://")) base_url.remove_prefix(8);
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  RtEndpoint e;
  e.ca_file = std::move(ca_file);
  auto colon = base_url.rfind(':');
  if (colon != std::string_view::npos && base_url.find(']') == std::string_view::npos) {
    std::string_view port = base_url.substr(colon + 1);
    unsigned value = 0;
    // Five digits at most keep `value` at 99999 or less, far from overflow; the range test then
    // refuses 0 and 65536. A refused port stays in the host: "h:70000" keeps port 443, and connect
    // rejects the colon as an invalid name.
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) digits = digits && c >= '0' && c <= '9';
    if (digits) {
      for (char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 0 && value <= 65535) {
        e.port = static_cast<std::uint16_t>(value);
        base_url = base_url.substr(0, colon);
      }
    }
  }
  e.host = std::string(base_url);
  return e;
}

// Handlers hold `this` and the stream refers to `io` and `tls`, so a State must stay at its
// address while in use. Members are destroyed in reverse order, which takes the stream down before
// the two it refers to.
struct RtSocket::State {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_client};
  std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws;
  beast::flat_buffer buffer;
  bool reading = false;
  std::deque<Read> arrived;

  // Runs the io context until `done` or the limit; on the limit the
  // connection is closed, which ends every pending operation.
  bool run_until(const bool& done, std::chrono::milliseconds limit) {
    // An io_context that ran out of work stays stopped and would return at once without this.
    io.restart();
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Handlers run one at a time, since a pending read may finish first without setting `done`.
    while (!done) {
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      if (io.run_one_for(left) == 0 && io.stopped()) io.restart();
    }
    // On false the caller has to end the operation before returning, because its handler still
    // writes to the caller's locals.
    return done;
  }

  void abort() {
    if (!ws) return;
    beast::get_lowest_layer(*ws).close();
    // Let the aborted handlers run so nothing refers to the stream later.
    io.restart();
    io.poll();
  }

  void start_read() {
    // Beast allows one read at a time; after a timeout the earlier one is still running and is
    // picked up again.
    if (reading) return;
    reading = true;
    ws->async_read(buffer, [this](beast::error_code ec, std::size_t) {
      reading = false;
      Read r;
      if (ec == websocket::error::closed) {
        r.kind = ReadKind::close;
      } else if (ec) {
        r.kind = ReadKind::error;
        r.text = ec.message();
      } else {
        r.kind = ws->got_text() ? ReadKind::text : ReadKind::other;
        if (r.kind == ReadKind::text) r.text = beast::buffers_to_string(buffer.data());
      }
      // Emptied once the text is copied out, or the next message would be appended to this one.
      buffer.consume(buffer.size());
      arrived.push_back(std::move(r));
    });
  }
};

RtSocket::RtSocket(std::unique_ptr<State> state) : state_(std::move(state)) {}

RtSocket::~RtSocket() {
  // Ends a read left pending by a timeout while the State its handler uses still exists.
  if (state_) state_->abort();
}

// `limit` applies anew to each of the four steps, so 5 s may add up to 20 s. The steps share `ec`
// and `done`, which each handler sets in turn.
std::expected<std::unique_ptr<RtSocket>, core::ApiError> RtSocket::connect(const RtEndpoint& endpoint,
                                                                          std::string_view target,
                                                                          std::chrono::milliseconds limit) {
  auto s = std::make_unique<State>();
  boost::system::error_code ec;
  s->tls.set_options(ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                     ssl::context::no_tlsv1_1);
  if (endpoint.ca_file)
    s->tls.load_verify_file(endpoint.ca_file->string(), ec);
  else
    s->tls.set_default_verify_paths(ec);
  if (ec) return std::unexpected(core::api_error_io(ec.message()));
  s->tls.set_verify_mode(ssl::verify_peer);
  const bool ip = is_ip_address(endpoint.host);
  if (!ip && !valid_dns_name(endpoint.host)) return std::unexpected(core::api_error_io("invalid dns name"));

  tcp::resolver resolver(s->io);
  bool done = false;
  tcp::resolver::results_type addresses;
  resolver.async_resolve(endpoint.host, std::to_string(endpoint.port),
                         [&](beast::error_code e, tcp::resolver::results_type r) {
                           ec = e;
                           addresses = std::move(r);
                           done = true;
                         });
  if (!s->run_until(done, limit)) {
    // No stream exists yet for abort() to close, so the lookup itself is cancelled.
    resolver.cancel();
    s->io.restart();
    s->io.poll();
    return std::unexpected(core::api_error_io("connect: timed out resolving " + endpoint.host));
  }
  if (ec) return std::unexpected(core::api_error_io("connect: " + ec.message()));
  if (addresses.empty()) return std::unexpected(core::api_error_io("connect: no address for " + endpoint.host));

  s->ws.emplace(s->io, s->tls);
  auto& ws = *s->ws;
  auto& tcp_layer = beast::get_lowest_layer(ws);
  done = false;
  tcp_layer.async_connect(addresses, [&](beast::error_code e, const tcp::endpoint&) {
    ec = e;
    done = true;
  });
  if (!s->run_until(done, limit)) {
    s->abort();
    return std::unexpected(core::api_error_io("connect: timed out"));
  }
  if (ec) return std::unexpected(core::api_error_io("connect: " + ec.message()));
  // Small frames go out without Nagle's delay. A failure here is not fatal: the next step
  // overwrites `ec`.
  tcp_layer.socket().set_option(tcp::no_delay(true), ec);

  SSL* native = ws.next_layer().native_handle();
  if (!ip && !SSL_set_tlsext_host_name(native, endpoint.host.c_str())) return std::unexpected(core::api_error_io("invalid dns name"));
  X509_VERIFY_PARAM* param = SSL_get0_param(native);
  // verify_peer checks the certificate's chain; this ties the certificate to the host, and must be
  // set before the handshake that does the checking. Length 0 has OpenSSL take the name as
  // null-terminated.
  if (ip ? !X509_VERIFY_PARAM_set1_ip_asc(param, endpoint.host.c_str())
         : !X509_VERIFY_PARAM_set1_host(param, endpoint.host.c_str(), 0))
    return std::unexpected(core::api_error_io("invalid dns name"));
  done = false;
  ws.next_layer().async_handshake(ssl::stream_base::client, [&](beast::error_code e) {
    ec = e;
    done = true;
  });
  if (!s->run_until(done, limit)) {
    s->abort();
    return std::unexpected(core::api_error_io("tls: timed out"));
  }
  if (ec) return std::unexpected(core::api_error_io(ec.message()));

  ws.set_option(websocket::stream_base::decorator([](websocket::request_type&) {}));
  std::string host = endpoint.port == 443 ? endpoint.host : endpoint.host + ":" + std::to_string(endpoint.port);
  done = false;
  ws.async_handshake(host, std::string(target), [&](beast::error_code e) {
    ec = e;
    done = true;
  });
  if (!s->run_until(done, limit)) {
    s->abort();
    return std::unexpected(core::api_error_io("handshake: timed out"));
  }
  if (ec) return std::unexpected(core::api_error_io("handshake: " + ec.message()));
  ws.text(true);
  return std::unique_ptr<RtSocket>(new RtSocket(std::move(s)));
}

bool RtSocket::send_text(std::string_view text, std::chrono::milliseconds limit) {
  bool done = false;
  beast::error_code ec;
  // The bytes must stay alive until the handler has run; on a timeout abort() closes the
  // connection to bring that about.
  std::string copy(text);
  state_->ws->async_write(asio::buffer(copy), [&](beast::error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  if (!state_->run_until(done, limit)) {
    state_->abort();
    return false;
  }
  return !ec;
}

RtSocket::Read RtSocket::read(std::chrono::milliseconds wait) {
  // A message queued during a write is returned first, without waiting.
  if (state_->arrived.empty()) {
    state_->start_read();
    state_->io.restart();
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (state_->arrived.empty()) {
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      state_->io.run_one_for(left);
      if (state_->io.stopped()) state_->io.restart();
    }
  }
  // The read goes on after a timeout, so a message half received is not lost and a later call can
  // complete it.
  if (state_->arrived.empty()) return Read{ReadKind::timeout, {}};
  Read r = std::move(state_->arrived.front());
  state_->arrived.pop_front();
  return r;
}

void RtSocket::close(std::chrono::milliseconds limit) {
  bool done = false;
  state_->ws->async_close(websocket::close_code::none, [&](beast::error_code) { done = true; });
  if (!state_->run_until(done, limit)) state_->abort();
}

}  // namespace novra::cloud
