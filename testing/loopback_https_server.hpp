#pragma once
// The loopback server over HTTPS, with a throw-away certificate for
// 127.0.0.1 made by openssl; a client trusts it by naming ca_file() as its
// CA file. It answers with a handler, or from a table of paths set by route().
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "testing/loopback_http_server.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::testing {

// A self-signed certificate for 127.0.0.1 in `dir`, valid for a day, made
// by openssl; throws when openssl fails.
TlsIdentity make_test_tls_identity(const ScratchDir& dir);

class LoopbackHttpsServer {
 public:
  // Answers what route() set; 404 "not here" for any other path.
  LoopbackHttpsServer();
  explicit LoopbackHttpsServer(LoopbackHttpServer::Handler handler);
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  void route(const std::string& path, HttpReply reply);
  std::string base_url() const;  // "https://127.0.0.1:<port>"
  std::string url(std::string_view path) const;
  // The server's certificate, to be trusted as a CA.
  const std::filesystem::path& ca_file() const { return identity_.certificate; }
  std::size_t requests() const { return server_.requests(); }
  void stop() { server_.stop(); }

 private:
  HttpReply from_routes(const HttpRequest& request);

  ScratchDir dir_;
  TlsIdentity identity_;
  std::mutex mutex_;  // guards routes_
  std::map<std::string, HttpReply> routes_;
  LoopbackHttpServer server_;
};

}  // namespace novra::testing
