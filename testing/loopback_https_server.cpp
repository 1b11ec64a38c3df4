/*
 * Makes a certificate in a scratch folder, then starts a TLS server with it whose answers come
 * from the given handler or from the route table.
 */
#include "testing/loopback_https_server.hpp"

#include <stdexcept>

#include "testing/run_program.hpp"

namespace novra::testing {

TlsIdentity make_test_tls_identity(const ScratchDir& dir) {
  TlsIdentity id{dir / "cert.pem", dir / "key.pem"};
  // -nodes leaves the key without a passphrase, so the server can load it unattended; the address
  // is put in subjectAltName because that is where clients look for it.
  auto made = run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", id.private_key.string(),
                           "-out", id.certificate.string(), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                           "subjectAltName=IP:127.0.0.1"});
  if (!made.succeeded()) throw std::runtime_error("openssl could not make the test certificate: " + made.err);
  return id;
}

// server_ is declared last: the identity exists before it starts, and its threads are joined
// before routes_ and mutex_ go.
LoopbackHttpsServer::LoopbackHttpsServer()
    : identity_(make_test_tls_identity(dir_)),
      server_([this](const HttpRequest& r) { return from_routes(r); }, identity_) {}

LoopbackHttpsServer::LoopbackHttpsServer(LoopbackHttpServer::Handler handler)
    : identity_(make_test_tls_identity(dir_)), server_(std::move(handler), identity_) {}

void LoopbackHttpsServer::route(const std::string& path, HttpReply reply) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(reply);
}

HttpReply LoopbackHttpsServer::from_routes(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  // The query is ignored: "/a?x=1" finds the route "/a".
  if (auto it = routes_.find(std::string(request.path())); it != routes_.end()) return it->second;
  return text_reply(404, "not here");
}

std::string LoopbackHttpsServer::base_url() const { return server_.base_url(); }

std::string LoopbackHttpsServer::url(std::string_view path) const { return server_.url("127.0.0.1", path); }

}  // namespace novra::testing
