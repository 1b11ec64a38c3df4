#include "novra-net/server_probe.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "novra-net/gateway_targets.hpp"
#include "novra-net/socket_io.hpp"
#include "novra-core/fail.hpp"

namespace novra::net {
namespace {

using Clock = std::chrono::steady_clock;

// What the probe reads of the answer, over plain TCP or TLS.
class ProbeStream {
 public:
  virtual ~ProbeStream() = default;
  [[nodiscard]] virtual std::expected<void, IoError> write(std::string_view bytes) = 0;
  [[nodiscard]] virtual std::expected<std::size_t, IoError> read(std::span<char> out) = 0;
};

class PlainStream final : public ProbeStream {
 public:
  PlainStream(int fd, Deadline deadline) : fd_(fd), deadline_(deadline) {}
  std::expected<void, IoError> write(std::string_view bytes) override { return write_all(fd_, bytes); }
  std::expected<std::size_t, IoError> read(std::span<char> out) override { return read_some(fd_, out, deadline_); }

 private:
  int fd_;
  Deadline deadline_;
};

IoError tls_error(std::string_view what) {
  unsigned long code = ERR_get_error();
  char text[256] = {};
  if (code) ERR_error_string_n(code, text, sizeof text);
  return IoError{IoErrorKind::failed, code ? fmt::format("{}: {}", what, text) : std::string(what)};
}

// The probe sends no credentials and only reads a status line, so the
// server's certificate is not checked: studio servers often carry their own.
class TlsStream final : public ProbeStream {
 public:
  ~TlsStream() override {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
  }
  std::expected<void, IoError> open(int fd, const std::string& host) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) return std::unexpected(tls_error("tls"));
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    ssl_ = SSL_new(ctx_);
    if (!ssl_) return std::unexpected(tls_error("tls"));
    SSL_set_fd(ssl_, fd);
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    if (SSL_connect(ssl_) != 1) return std::unexpected(tls_error("tls handshake"));
    return {};
  }
  std::expected<void, IoError> write(std::string_view bytes) override {
    if (SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) <= 0) return std::unexpected(tls_error("tls write"));
    return {};
  }
  std::expected<std::size_t, IoError> read(std::span<char> out) override {
    int n = SSL_read(ssl_, out.data(), static_cast<int>(out.size()));
    if (n > 0) return static_cast<std::size_t>(n);
    int err = SSL_get_error(ssl_, n);
    if (err == SSL_ERROR_ZERO_RETURN || err == SSL_ERROR_SYSCALL) return 0;
    return std::unexpected(tls_error("tls read"));
  }

 private:
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

// Blocking TLS calls stop at the probe's deadline through socket timeouts.
void limit_socket(int fd, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() < 1000) left = std::chrono::microseconds(1000);
  timeval tv{.tv_sec = static_cast<time_t>(left.count() / 1'000'000), .tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

std::optional<ProbeTarget> probe_target_for(std::string_view server_url) {
  auto parsed = parse_target_url(server_url);
  if (!parsed) return std::nullopt;
  std::string_view trimmed = core::unicode_trim(server_url);
  bool https = core::ascii_lower(trimmed.substr(0, trimmed.find("://"))) == "https";
  return ProbeTarget{.host = parsed->host, .port = parsed->port, .tls = https};
}

std::expected<void, NetError> probe_server(TunnelDialer& dialer, const ProbeTarget& target,
                                           std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  auto unreachable = [](std::string detail) { return std::unexpected(NetError::server_unreachable(std::move(detail))); };
  auto fd = dialer.dial(target.host, target.port);
  if (!fd) {
    if (fd.error().code == NetErrorCode::tunnelUnavailable || fd.error().code == NetErrorCode::dialFailed)
      return unreachable(fd.error().detail);
    return novra::fail(fd.error());
  }
  if (Clock::now() >= deadline) return unreachable("timed out");

  std::unique_ptr<ProbeStream> stream;
  if (target.tls) {
    limit_socket(fd->get(), deadline);
    auto tls = std::make_unique<TlsStream>();
    if (auto opened = tls->open(fd->get(), target.host); !opened)
      return unreachable(Clock::now() >= deadline ? "timed out" : opened.error().text);
    stream = std::move(tls);
  } else {
    stream = std::make_unique<PlainStream>(fd->get(), deadline);
  }
  std::string request =
      fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", target.path, target.host);
  if (auto w = stream->write(request); !w) return unreachable(w.error().text);

  std::string head;
  while (head.size() < 12) {
    char buf[12];
    auto n = stream->read(std::span<char>(buf, 12 - head.size()));
    if (!n) return unreachable(n.error().kind == IoErrorKind::timed_out || Clock::now() >= deadline ? "timed out"
                                                                                                   : n.error().text);
    if (*n == 0) return unreachable("early eof");
    head.append(buf, *n);
  }
  if (head[9] == '2') return {};
  return unreachable(std::string(core::unicode_trim(core::utf8_lossy(head))));
}

}  // namespace novra::net
