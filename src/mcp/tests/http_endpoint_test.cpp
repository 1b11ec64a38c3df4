// The loopback endpoint over real HTTP: routing, the body limit, the Host
// check, the switch, the token, the body's JSON, and what the dispatch gives.
#include "novra-mcp/http_endpoint.hpp"

#include "src/mcp/tests/mcp_fixture.hpp"

namespace novra::app::mcp {
namespace {

using nlohmann::json;
using testing::http_call;

class Endpoint : public testing::McpFixture {
 protected:
  Endpoint() {
    // Switching on starts nothing without a session, so it is the sign-in that brings the listener
    // up. The start finishes in the background, which is why the status is awaited before the port
    // and token are read.
    run_ok("agent_mcp_set_enabled", {{"enabled", true}});
    sign_in_studio();
    wait_status(true);
    std::tie(port_, token_) = running();
  }
  // The value "ok" is a marker that is replaced by the bearer token of the running server. An
  // empty optional sends no Authorization header, and other text goes out exactly as given, which
  // lets a case send "bearer " in lower case.
  testing::HttpAnswer post(const std::string& body, std::optional<std::string> auth = std::string("ok"),
                           const std::string& target = "/mcp", const std::string& method = "POST") {
    std::vector<std::pair<std::string, std::string>> headers;
    if (auth) headers.emplace_back("Authorization", *auth == "ok" ? "Bearer " + token_ : *auth);
    return http_call(port_, method, target, body, headers);
  }
  std::uint16_t port_ = 0;
  std::string token_;
};

// Several rows break more than one rule, and the status shows which check comes first. OPTIONS
// without a token gets 405 and not 401, so the method goes before the token. A body of 262145
// bytes without a token gets 413, so the length does too. One byte less, 262144 (256 * 1024), is
// still accepted and reaches the JSON parser, whose error travels with status 200.
TEST_F(Endpoint, RefusalsComeInTheirOrder) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  struct Case {
    std::string name, method, target, body;
    std::optional<std::string> auth;
    int status;
    // Compared as the whole body, so an empty string demands an answer without one.
    std::string answer;
  } cases[] = {
      {"other path", "POST", "/mcp/", ping, "ok", 404, ""},
      {"letter case", "POST", "/MCP", ping, "ok", 404, ""},
      {"get", "GET", "/mcp", "", "ok", 405, ""},
      {"options", "OPTIONS", "/mcp", "", std::nullopt, 405, ""},
      {"too long without token", "POST", "/mcp", std::string(262145, ' '), std::nullopt, 413,
       "Failed to buffer the request body: length limit exceeded"},
      {"no token", "POST", "/mcp", "", std::nullopt, 401, "invalid or missing token"},
      {"lower-case prefix", "POST", "/mcp", ping, "bearer " + token_, 401, "invalid or missing token"},
      {"empty body", "POST", "/mcp", "", "ok", 200, R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {"longest body", "POST", "/mcp", std::string(262144, ' '), "ok", 200,
       R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {"batch", "POST", "/mcp", "[" + ping + "," + ping + "]", "ok", 200,
       R"x({"error":{"code":-32600,"message":"Invalid Request (expected a single JSON-RPC object)"},"id":null,"jsonrpc":"2.0"})x"},
      {"notification", "POST", "/mcp", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "ok", 202, ""},
      {"null id", "POST", "/mcp", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", "ok", 200,
       R"({"id":null,"jsonrpc":"2.0","result":{}})"},
  };
  for (const auto& c : cases) {
    auto a = post(c.body, c.auth, c.target, c.method);
    EXPECT_EQ(a.status, c.status) << c.name << " " << a.body;
    EXPECT_EQ(a.body, c.answer) << c.name;
    // Without this header a browser does not let a page from another origin read the answer.
    EXPECT_FALSE(a.headers.contains("access-control-allow-origin")) << c.name;
    // HTTP requires a 405 answer to name the allowed methods.
    if (c.status == 405) {
      EXPECT_EQ(a.headers["allow"], "POST") << c.name;
    }
    if (c.status == 200) {
      EXPECT_EQ(a.headers["content-type"], "application/json") << c.name;
    }
    if (c.status == 401 || c.status == 413) {
      EXPECT_EQ(a.headers["content-type"], "text/plain; charset=utf-8") << c.name;
    }
  }
}

TEST_F(Endpoint, ForeignHostIsRefused) {
  // The token and the port in the Host header are both right, so only the host name can cause the
  // 403.
  auto a = http_call(port_, "POST", "/mcp", R"({"id":1,"method":"ping"})", {{"Authorization", "Bearer " + token_}},
                     std::string("attacker.example:" + std::to_string(port_)));
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(a.body, "invalid Host header");
}

TEST_F(Endpoint, SwitchedOffAnswersDisabledWhateverTheToken) {
  // The flag is set directly and not through the command, which would also stop the listener. The
  // refusal therefore comes from a server that is still accepting, and 404 without a token shows
  // that the switch is checked before the token.
  state_->enabled.store(false);
  EXPECT_EQ(post("", std::nullopt).body, "App MCP disabled");
  EXPECT_EQ(post("", std::nullopt).status, 404);
  state_->enabled.store(true);
  EXPECT_EQ(post(R"({"id":"a","method":"ping"})").body, R"({"id":"a","jsonrpc":"2.0","result":{}})");
}

TEST_F(Endpoint, ConnectionOpenedBeforeTheStopIsRefusedAfterIt) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port_});
  auto ask = [&] {
    http::request<http::string_body> req{http::verb::post, "/mcp", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    req.set(http::field::authorization, "Bearer " + token_);
    req.body() = R"({"id":2,"method":"ping"})";
    // Sets Content-Length from the body, so it has to come after the body is filled in.
    req.prepare_payload();
    http::write(socket, req);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return std::pair<int, std::string>(res.result_int(), res.body());
  };
  EXPECT_EQ(ask(), std::make_pair(200, std::string(R"({"id":2,"jsonrpc":"2.0","result":{}})")));
  mcp_stop(app_, "test stop");
  // The client still holds its socket open here, so the stop must complete without waiting for the
  // client to hang up.
  EXPECT_TRUE(mcp_wait_quiet(*state_, std::chrono::seconds(20))) << "the listener closes";
  EXPECT_EQ(http_call(port_, "POST", "/mcp", "{}", {}).status, 0);
}

}  // namespace
}  // namespace novra::app::mcp
