/*
 * Accepts connections on a background thread, reads one request from each, passes it to the test's
 * handler and writes the response back before closing. The constructor binds and starts the
 * thread, so the port is usable as soon as the object exists; the destructor stops and joins it.
 * The handler runs on the server thread, so state it shares with the test needs its own
 * synchronisation.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests, one thread, one
// connection at a time, answering through a handler.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

namespace novra::wasm::testing {

namespace http = boost::beast::http;
using HttpReq = http::request<http::string_body>;
using HttpRes = http::response<http::string_body>;

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(std::function<HttpRes(const HttpReq&)> handler)
      : handler_(std::move(handler)),
        acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    // Binding to port 0 lets the system pick a free port, which is read back here before the
    // thread starts.
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttpServer() {
    // Must be set before the connection below. Otherwise serve() could take that connection for a
    // client and block in read() while join() waits for it.
    stop_ = true;
    boost::system::error_code ec;
    // Wake the blocking accept with a connection of our own.
    boost::asio::ip::tcp::socket poke(io_);
    poke.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
    thread_.join();
  }

  unsigned short port() const { return port_; }
  std::string url(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stop_) return;
      boost::beast::flat_buffer buffer;
      for (;;) {
        HttpReq req;
        http::read(socket, buffer, req, ec);
        if (ec) break;
        ++requests_;
        HttpRes res = handler_(req);
        res.version(req.version());
        res.keep_alive(false);
        // Sets Content-Length from the body, so handlers needn't.
        res.prepare_payload();
        http::write(socket, res, ec);
        break;
      }
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  std::function<HttpRes(const HttpReq&)> handler_;
  // Declared before acceptor_, which is constructed from it.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

inline HttpRes make_response(http::status status, std::string body) {
  HttpRes res{status, 11};
  res.set(http::field::content_type, "text/plain");
  res.body() = std::move(body);
  return res;
}

inline HttpRes make_redirect(http::status status, const std::string& location) {
  HttpRes res{status, 11};
  res.set(http::field::location, location);
  return res;
}

}  // namespace novra::wasm::testing
