#pragma once
// The HTTP/1.1 core of the fake servers: it listens on 127.0.0.1 at a free
// port, serves each connection on a thread of its own (keep-alive honoured)
// and hands every request to a handler. stop() (also run by the destructor)
// closes the listener and every open connection and joins all threads.
// Given a certificate and its key it speaks HTTPS instead.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace novra::testing {

struct HttpRequest {
  std::string method;
  std::string target;                          // path and query
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;

  std::string_view path() const;   // the target up to "?"
  std::string_view query() const;  // after "?", empty without one
};

struct HttpReply {
  enum class Delivery : std::uint8_t {
    normal,
    raw_then_close,   // `body` goes out as the whole response bytes, then the connection closes
    hold_until_stop,  // no answer; the connection stays open until the server stops
    raw_then_hold,    // `body` goes out as the start of the response bytes, then nothing more until the server stops
  };
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Delivery delivery = Delivery::normal;
  bool close = false;  // "Connection: close" whatever the client asked
};

// A text/plain answer and a redirect, for handlers that need no more.
HttpReply text_reply(int status, std::string body);
HttpReply redirect_reply(int status, std::string location);
// A body without Content-Length, ended by closing the connection.
HttpReply unframed_reply(int status, std::string body);
// A response that announces `missing` more bytes than `body` holds, then closes: a cut download.
HttpReply cut_reply(int status, std::string body, std::size_t missing);

// A PEM certificate chain and its private key, for a server speaking TLS.
struct TlsIdentity {
  std::filesystem::path certificate;
  std::filesystem::path private_key;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  explicit LoopbackHttpServer(Handler handler);
  LoopbackHttpServer(Handler handler, const TlsIdentity& tls);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:<port>" ("https://" with TLS)
  // The server under another name of this machine ("localhost").
  std::string url(std::string_view host, std::string_view path) const;
  // Requests handed to the handler so far.
  std::size_t requests() const;
  void stop();

  struct State;

 private:
  LoopbackHttpServer(Handler handler, const TlsIdentity* tls);
  std::unique_ptr<State> state_;
};

}  // namespace novra::testing
