// What a chip's request carries to the server by each road a chip has: the
// fetch, the HTTP bridge and the wiki through the team server.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/webint/tests/webint_fixture.hpp"

namespace novra::app::webint {
namespace {

using Request = novra::testing::HttpRequest;

// Sends one table of requests down three roads, the plain fetch, an HTTP bridge session and the
// wiki command, and compares the Content-Type a loopback server records with the expected one. The
// constructor makes that same server the bridge's target and the signed-in team server, so every
// road ends in one log. Each row empties the log before the next one runs and expects exactly one
// entry. Opening the bridge must therefore send no request of its own, or the first row would find
// two.
class RequestContentType : public testing::WebintFixture {
 protected:
  RequestContentType() {
    chip("web", {"http:127.0.0.1", "bridge:127.0.0.1:" + std::to_string(server_.port()), "bookstack"});
    start();
    std::lock_guard lock(state_->server_session->mutex);
    state_->server_session->value = ServerSession{server_.base_url(), "team-token"};
  }

  // Declared before the server so that it is destroyed after it: the server's handler writes into
  // this log.
  testing::RequestLog log_;
  novra::testing::LoopbackHttpServer server_{[this](const Request& r) {
    log_.add(r);
    return novra::testing::text_reply(200, "{}");
  }};
};

enum class Road { fetch, bridge, wiki };

TEST_F(RequestContentType, OnlyTheChipsOwnContentTypeIsSent) {
  struct Case {
    Road road;
    std::string method;
    std::optional<std::string> body;
    std::optional<std::string> chip_type;  // the chip's own Content-Type header
    std::optional<std::string> expected;   // what reaches the server
  };
  const std::string json_type = "application/json";
  const std::vector<Case> cases = {
      {Road::fetch, "GET", std::nullopt, std::nullopt, std::nullopt},
      {Road::fetch, "POST", R"({"a":1})", std::nullopt, std::nullopt},
      {Road::fetch, "POST", R"({"a":1})", json_type, json_type},
      {Road::fetch, "PUT", "plain words", "text/plain; charset=utf-8", "text/plain; charset=utf-8"},
      {Road::fetch, "DELETE", std::nullopt, std::nullopt, std::nullopt},
      {Road::fetch, "PATCH", "x=1", std::nullopt, std::nullopt},
      {Road::bridge, "GET", std::nullopt, std::nullopt, std::nullopt},
      {Road::bridge, "POST", R"({"a":1})", std::nullopt, std::nullopt},
      {Road::bridge, "PUT", R"({"a":1})", json_type, json_type},
      {Road::bridge, "DELETE", std::nullopt, std::nullopt, std::nullopt},
      // The wiki's body is JSON and labelled so; without a body, nothing.
      {Road::wiki, "GET", std::nullopt, std::nullopt, std::nullopt},
      {Road::wiki, "POST", R"({"a":1})", std::nullopt, json_type},
      {Road::wiki, "PUT", std::nullopt, std::nullopt, std::nullopt},
      {Road::wiki, "DELETE", std::nullopt, std::nullopt, std::nullopt},
  };
  // One bridge session serves every bridge row. An answer that is not a string becomes an empty
  // id, which the assertion below turns into a stop before any row runs.
  const std::string bridge = [&] {
    auto got = ok("caps_bridge_connect",
                  {{"pluginId", "web"}, {"target", {{"transport", "http"}, {"host", "127.0.0.1"}, {"port", server_.port()}}}});
    return got.is_string() ? got.get<std::string>() : std::string();
  }();
  ASSERT_FALSE(bridge.empty());

  for (const auto& c : cases) {
    // Labels a failure with the road's number, for example "1 PUT body={"a":1}
    // type=application/json" for a bridge row.
    const std::string row = std::to_string(static_cast<int>(c.road)) + " " + c.method + " body=" + c.body.value_or("-") +
                            " type=" + c.chip_type.value_or("-");
    nlohmann::json headers = nlohmann::json::object();
    // Without a type of its own the row still passes an empty headers object, so any Content-Type
    // that arrives was added on the way.
    if (c.chip_type) headers["Content-Type"] = *c.chip_type;
    switch (c.road) {
      case Road::fetch: {
        nlohmann::json req = {{"url", server_.base_url() + "/api"}, {"method", c.method}, {"headers", headers}};
        if (c.body) req["body"] = *c.body;
        ok("caps_http_fetch", {{"pluginId", "web"}, {"req", req}});
        break;
      }
      case Road::bridge: {
        nlohmann::json data = {{"method", c.method}, {"path", "/api"}, {"headers", headers}};
        if (c.body) data["body"] = *c.body;
        ok("caps_bridge_send", {{"pluginId", "web"}, {"sessionId", bridge}, {"data", data}});
        break;
      }
      case Road::wiki: {
        // No headers are passed on this road, so a label on the request cannot come from the chip.
        // The body goes in as a JSON value, not as text.
        nlohmann::json req = {{"path", "api"}, {"method", c.method}};
        if (c.body) req["body"] = nlohmann::json::parse(*c.body);
        ok("caps_bookstack_request", {{"pluginId", "web"}, {"req", req}});
        break;
      }
    }
    auto seen = log_.taken();
    ASSERT_EQ(seen.size(), 1u) << row;
    EXPECT_EQ(seen[0].method, c.method) << row;
    EXPECT_EQ(seen[0].body, c.body.value_or("")) << row;
    auto type = seen[0].headers.find("content-type");
    // An absent header stays nullopt, so a header sent with an empty value would not pass for a
    // missing one.
    std::optional<std::string> got = type == seen[0].headers.end() ? std::nullopt : std::optional(type->second);
    EXPECT_EQ(got, c.expected) << row;
  }
}

}  // namespace
}  // namespace novra::app::webint
