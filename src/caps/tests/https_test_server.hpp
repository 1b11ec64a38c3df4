/*
 * Answers HTTPS requests from a table of routes on one background thread. The constructor makes
 * the certificate, binds a port and starts serve(), which handles one connection at a time and one
 * request on each. Tests fill the table with route(), also while the server runs, build addresses
 * with url() and trust the certificate at cert(). The destructor stops the thread before the
 * members it uses go away.
 */
#pragma once
// A small HTTPS server on 127.0.0.1 with a throw-away certificate made by
// openssl, for the downloads that only go over https (installers).
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <gtest/gtest.h>

#include "platform/run_process.hpp"

namespace novra::app::caps::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// missing overrides length: with a 10-byte body and missing 5, the header promises 15 bytes and
// the connection closes after 10.
struct Route {
  int status = 200;
  std::string body;
  bool length = true;  // false: no Content-Length, the body ends with the connection
  // Claims this many more bytes than the body holds, then closes: a cut download.
  std::size_t missing = 0;
};

class HttpsServer {
 public:
  explicit HttpsServer(const std::filesystem::path& dir) : ssl_(asio::ssl::context::tls_server), acceptor_(io_) {
    cert_ = (dir / "cert.pem").string();
    std::string key = (dir / "key.pem").string();
    platform::ProcessSpec desc;
    // Clients check an IP address against subjectAltName, so the common name alone would not do.
    // -nodes leaves the key unencrypted, as no password is supplied when it is loaded.
    desc.argv = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert_, "-days", "1",
                 "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"};
    auto made = platform::run_process(desc);
    EXPECT_TRUE(made && made->succeeded());
    ssl_.use_certificate_chain_file(cert_);
    ssl_.use_private_key_file(key, asio::ssl::context::pem);
    // Port 0 lets the system pick a free one; it is read back below.
    asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  // accept() blocks, so stop_ is set first and then a throw-away connection wakes it. In the other
  // order the thread could go back to waiting and join() would hang.
  ~HttpsServer() {
    stop_ = true;
    boost::system::error_code ec;
    asio::ip::tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
  }
  void route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  const std::string& cert() const { return cert_; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stop_) return;
      beast::ssl_stream<asio::ip::tcp::socket> stream(std::move(socket), ssl_);
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (ec) continue;
      beast::flat_buffer buffer;
      http::request<http::string_body> req;
      http::read(stream, buffer, req, ec);
      if (ec) continue;
      ++requests_;
      Route r{404, "not here", true};
      {
        std::lock_guard lock(mutex_);
        // Copied under the lock, so the slow network writes run without holding up route().
        if (auto it = routes_.find(std::string(req.target())); it != routes_.end()) r = it->second;
      }
      // Written by hand because prepare_payload() would put in the true length.
      if (r.missing > 0) {
        const std::string raw = "HTTP/1.1 " + std::to_string(r.status) + " OK\r\nContent-Length: " +
                                std::to_string(r.body.size() + r.missing) + "\r\nConnection: close\r\n\r\n" + r.body;
        asio::write(stream, asio::buffer(raw), ec);
        stream.shutdown(ec);
        continue;
      }
      http::response<http::string_body> res{static_cast<http::status>(r.status), req.version()};
      res.body() = r.body;
      if (r.length) res.prepare_payload();
      else res.keep_alive(false);
      http::write(stream, res, ec);
      stream.shutdown(ec);
    }
  }

  asio::io_context io_;
  asio::ssl::context ssl_;
  asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::string cert_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
};

}  // namespace novra::app::caps::testing
