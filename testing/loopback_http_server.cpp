/*
 * Accepts connections on one thread and starts another for each, which reads requests, passes them
 * to the handler and sends its reply in the way the reply's delivery asks for. The connection
 * threads share one State: the handler, the stop flag, and the lists of threads and open
 * descriptors under conn_mutex. Handlers can run on several threads at once, so data they share
 * needs its own lock. Stopping sets the flag first, then ends the accept thread, then wakes and
 * joins the connection threads; that order keeps new threads from slipping in behind the join.
 */
#include "testing/loopback_http_server.hpp"

#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>

namespace novra::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// For "/a?b=1" the mark is at 2 and the view is "/a"; without a mark find gives npos and the whole
// target is kept. The view points into target and is valid no longer than it.
std::string_view HttpRequest::path() const {
  return std::string_view(target).substr(0, target.find('?'));
}

std::string_view HttpRequest::query() const {
  const auto mark = target.find('?');
  return mark == std::string::npos ? std::string_view() : std::string_view(target).substr(mark + 1);
}

HttpReply text_reply(int status, std::string body) {
  return HttpReply{.status = status, .headers = {{"content-type", "text/plain"}}, .body = std::move(body)};
}

HttpReply redirect_reply(int status, std::string location) {
  return HttpReply{.status = status, .headers = {{"location", std::move(location)}}};
}

namespace {

std::string status_line(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " +
         std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
}

}  // namespace

// With no Content-Length, the end of the connection is what tells the client that the body is
// complete.
HttpReply unframed_reply(int status, std::string body) {
  return HttpReply{.body = status_line(status) + "Connection: close\r\n\r\n" + body,
                   .delivery = HttpReply::Delivery::raw_then_close};
}

// A body of 3 bytes with missing 5 announces 8, so the client still waits for 5 when the
// connection closes.
HttpReply cut_reply(int status, std::string body, std::size_t missing) {
  return HttpReply{.body = status_line(status) + "Content-Length: " + std::to_string(body.size() + missing) +
                           "\r\nConnection: close\r\n\r\n" + body,
                   .delivery = HttpReply::Delivery::raw_then_close};
}

struct LoopbackHttpServer::State {
  Handler handler;
  std::unique_ptr<asio::ssl::context> tls;  // set for HTTPS
  std::atomic<std::size_t> requests{0};
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread accept_thread;
  std::atomic<bool> stopping{false};
  std::mutex conn_mutex;  // guards conns and open_fds
  std::condition_variable stop_cv;
  std::vector<std::thread> conns;
  std::set<int> open_fds;

  void serve(tcp::socket socket);
  // Reads requests off `stream` (plain or TLS) and answers them until one side ends.
  template <class Stream>
  void exchange(Stream& stream);
};

void LoopbackHttpServer::State::serve(tcp::socket socket) {
  const int fd = socket.native_handle();
  beast::error_code ec;
  {
    // A connection that comes in while stop() runs is closed at once.
    std::lock_guard lock(conn_mutex);
    // Checked under the lock that stop() takes to shut descriptors down, so a connection is either
    // in open_fds by then or sees the flag here.
    if (stopping) return;
    open_fds.insert(fd);
  }
  if (tls) {
    beast::ssl_stream<tcp::socket&> stream(socket, *tls);
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (!ec) {
      exchange(stream);
      // close_notify, so that a body without a length ends cleanly for the client.
      stream.shutdown(ec);
    }
  } else {
    exchange(socket);
  }
  {
    // Taken out before the socket closes: the system may give the number to another file, which
    // stop() would then shut down.
    std::lock_guard lock(conn_mutex);
    open_fds.erase(fd);
  }
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

template <class Stream>
void LoopbackHttpServer::State::exchange(Stream& socket) {
  beast::error_code ec;
  // Lives across requests because a read may take in the start of the next one.
  beast::flat_buffer buffer;
  for (;;) {
    // Uploads run past beast's default request limit of 1 MB.
    http::request_parser<http::string_body> parser;
    // 256u << 20 is 256 MB; a larger body makes the read fail and ends the connection.
    parser.body_limit(256u << 20);
    http::read(socket, buffer, parser, ec);
    if (ec) break;
    auto& req = parser.get();
    HttpRequest request;
    request.method = std::string(req.method_string());
    request.target = std::string(req.target());
    for (const auto& field : req) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers[name] = std::string(field.value());
    }
    request.body = std::move(req.body());
    ++requests;
    HttpReply reply = handler(request);
    if (reply.delivery == HttpReply::Delivery::raw_then_hold) asio::write(socket, asio::buffer(reply.body), ec);
    if (reply.delivery == HttpReply::Delivery::hold_until_stop || reply.delivery == HttpReply::Delivery::raw_then_hold) {
      std::unique_lock lock(conn_mutex);
      stop_cv.wait(lock, [&] { return stopping.load(); });
      break;
    }
    if (reply.delivery == HttpReply::Delivery::raw_then_close) {
      asio::write(socket, asio::buffer(reply.body), ec);
      break;
    }
    http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
    for (const auto& [name, value] : reply.headers) res.set(name, value);
    res.body() = std::move(reply.body);
    res.keep_alive(req.keep_alive() && !reply.close);
    res.prepare_payload();
    http::write(socket, res, ec);
    if (ec || !res.keep_alive()) break;
  }
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, const TlsIdentity& tls) : LoopbackHttpServer(std::move(handler), &tls) {}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : LoopbackHttpServer(std::move(handler), nullptr) {}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, const TlsIdentity* tls) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.handler = std::move(handler);
  if (tls) {
    s.tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    s.tls->use_certificate_chain_file(tls->certificate.string());
    s.tls->use_private_key_file(tls->private_key.string(), asio::ssl::context::pem);
  }
  // Port 0 lets the system pick a free port, which is known only after bind and read back below.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  s.acceptor.open(ep.protocol());
  s.acceptor.set_option(asio::socket_base::reuse_address(true));
  s.acceptor.bind(ep);
  s.acceptor.listen();
  s.port = s.acceptor.local_endpoint().port();
  // The thread holds a reference to the State, so stop() must join it before state_ goes.
  s.accept_thread = std::thread([&s] {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(s.io);
      s.acceptor.accept(socket, ec);
      // Checked before the error, so that the wake connection from stop() ends the loop and is not
      // served.
      if (s.stopping) break;
      if (ec) continue;
      std::lock_guard lock(s.conn_mutex);
      s.conns.emplace_back([&s, sock = std::move(socket)]() mutable { s.serve(std::move(sock)); });
    }
  });
}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

void LoopbackHttpServer::stop() {
  State& s = *state_;
  // The exchange lets just the first call do the work; a later one, such as the destructor's after
  // an explicit stop(), returns at once.
  if (s.stopping.exchange(true)) return;
  {
    // Wake the blocking accept with one connection of our own.
    beast::error_code ec;
    tcp::socket wake(s.io);
    wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), s.port), ec);
  }
  if (s.accept_thread.joinable()) s.accept_thread.join();
  std::vector<std::thread> conns;
  {
    std::lock_guard lock(s.conn_mutex);
    for (int fd : s.open_fds) ::shutdown(fd, SHUT_RDWR);
    // Joined from a local list outside the lock, as serve() needs conn_mutex to finish.
    conns.swap(s.conns);
  }
  // The flag was set before conn_mutex was taken above, so a thread holding its connection either
  // saw it or is already waiting and gets this call.
  s.stop_cv.notify_all();
  for (auto& t : conns) t.join();
  beast::error_code ec;
  s.acceptor.close(ec);
}

std::uint16_t LoopbackHttpServer::port() const { return state_->port; }

std::string LoopbackHttpServer::url(std::string_view host, std::string_view path) const {
  return std::string(state_->tls ? "https://" : "http://") + std::string(host) + ":" + std::to_string(state_->port) + std::string(path);
}

std::size_t LoopbackHttpServer::requests() const { return state_->requests.load(); }

std::string LoopbackHttpServer::base_url() const { return url("127.0.0.1", ""); }

}  // namespace novra::testing
