#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "novra-plugins/abi/http_allow_list.hpp"
#include "novra-plugins/abi/http_client.hpp"
#include "testing/loopback_http_server.hpp"

namespace novra::plugins::abi {
namespace {

using namespace std::chrono_literals;

// Names are matched whole, ignoring letter case and a trailing dot, so a listed name appearing as
// the start or end of a longer host is not enough. A wildcard needs at least one label in front:
// a.cdn.test and x.y.cdn.test match *.cdn.test, but cdn.test does not.
TEST(HttpAllowList, MatchesNamesAndSubdomainWildcards) {
  HttpAllowList allow({"api.example.com", "*.cdn.test", "", "LOCALHOST"});
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"api.example.com", true},  {"API.Example.COM", true}, {"api.example.com.", true},
      {"example.com", false},     {"evil-api.example.com", false}, {"api.example.com.evil", false},
      {"a.cdn.test", true},       {"x.y.cdn.test", true},    {"cdn.test", false},
      {"localhost", true},        {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(allow.allows(c.host), c.allowed) << c.host;
  EXPECT_FALSE(HttpAllowList().allows("api.example.com"));
}

class HttpFetch : public ::testing::Test {
 protected:
  // The handler builds its redirect targets from server_ itself. That works because it runs when a
  // request arrives, after the server has been constructed and can give its own URL.
  HttpFetch()
      : server_([this](const novra::testing::HttpRequest& req) { return handle(req); }) {}

  novra::testing::HttpReply handle(const novra::testing::HttpRequest& req) {
    using novra::testing::redirect_reply;
    using novra::testing::text_reply;
    const std::string& target = req.target;
    if (target == "/hello") return text_reply(200, "hello from loopback");
    if (target == "/echo") {
      // A missing header becomes an empty string, so a credential dropped on the way shows up as a
      // bare "auth=" in the echoed text.
      auto header = [&](const std::string& name) {
        auto it = req.headers.find(name);
        return it == req.headers.end() ? std::string() : it->second;
      };
      return text_reply(201, req.method + " " + req.body + " x=" + header("x-test") + " auth=" + header("authorization"));
    }
    if (target == "/to-same") return redirect_reply(302, server_.url("127.0.0.1", "/hello"));
    if (target == "/to-other") return redirect_reply(302, server_.url("localhost", "/hello"));
    // Status 307 asks the client to repeat the method and body at the new address, whereas the 303
    // of /post-redirect asks for a GET. The echo target makes the difference visible.
    if (target == "/to-other-echo") return redirect_reply(307, server_.url("localhost", "/echo"));
    if (target == "/to-file") return redirect_reply(302, "file:///etc/passwd");
    if (target == "/post-redirect") return redirect_reply(303, server_.url("127.0.0.1", "/echo"));
    if (target == "/loop") return redirect_reply(302, server_.url("127.0.0.1", "/loop"));
    if (target == "/slow") {
      std::this_thread::sleep_for(1500ms);
      return text_reply(200, "late");
    }
    if (target == "/big") return text_reply(200, std::string(4096, 'x'));
    return text_reply(404, "no such page");
  }

  // The deadline is a point in time fixed when this is called, so each fetch needs fresh limits. A
  // negative budget gives a deadline that has already passed.
  HttpLimits limits(std::chrono::milliseconds budget = 5000ms) {
    HttpLimits l;
    l.deadline = std::chrono::steady_clock::now() + budget;
    return l;
  }

  // The name "chip" is what the expected refusal texts quote as the plug-in.
  static HttpAccess access(HttpAllowList allow) { return HttpAccess{"chip", std::move(allow)}; }

  std::expected<HttpResponse, PluginError> get(const std::string& url, const HttpAllowList& allow) {
    HttpRequest r;
    r.url = url;
    return http_fetch(r, access(allow), limits());
  }

  novra::testing::LoopbackHttpServer server_;
};

TEST_F(HttpFetch, AllowedHostIsReached) {
  auto r = get(server_.url("127.0.0.1", "/hello"), HttpAllowList({"127.0.0.1"}));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello from loopback");
  bool has_type = false;
  // The comparison is exact, so the response's header names must reach the caller in lower case.
  for (auto& [k, v] : r->headers) has_type |= (k == "content-type" && v == "text/plain");
  EXPECT_TRUE(has_type);
}

TEST_F(HttpFetch, StatusOtherThanSuccessIsStillAResponse) {
  auto r = get(server_.url("127.0.0.1", "/missing"), HttpAllowList({"127.0.0.1"}));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 404);
}

TEST_F(HttpFetch, HostOffTheListIsRefusedWithoutConnecting) {
  auto r = get(server_.url("localhost", "/hello"), HttpAllowList({"127.0.0.1"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "plugin 'chip' did not declare the 'http:localhost' capability");
  // The count of zero proves that the list is consulted before any request goes out, not after a
  // reply arrives.
  EXPECT_EQ(server_.requests(), 0u);
  EXPECT_FALSE(get(server_.url("127.0.0.1", "/hello"), HttpAllowList()));
}

TEST_F(HttpFetch, OnlyHttpAndHttpsSchemes) {
  HttpAllowList allow({"127.0.0.1", "localhost", ""});
  for (std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "dict://127.0.0.1/"}) {
    auto r = get(url, allow);
    ASSERT_FALSE(r) << url;
    EXPECT_NE(r.error().text.find("scheme"), std::string::npos) << r.error().text;
  }
  EXPECT_FALSE(get("not a url", allow));
}

TEST_F(HttpFetch, RedirectsAreFollowedOnlyToListedHosts) {
  auto same = get(server_.url("127.0.0.1", "/to-same"), HttpAllowList({"127.0.0.1"}));
  ASSERT_TRUE(same) << same.error().text;
  EXPECT_EQ(same->body, "hello from loopback");

  // The counter runs on through the whole test, so the next check is relative: /to-other itself is
  // one request, and following it to localhost would make two.
  const auto before = server_.requests();
  auto other = get(server_.url("127.0.0.1", "/to-other"), HttpAllowList({"127.0.0.1"}));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text, "plugin 'chip' did not declare the 'http:localhost' capability");
  EXPECT_EQ(server_.requests(), before + 1) << "the refused hop is never sent";

  auto file = get(server_.url("127.0.0.1", "/to-file"), HttpAllowList({"127.0.0.1", ""}));
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().text.find("scheme 'file'"), std::string::npos) << file.error().text;

  auto both = get(server_.url("127.0.0.1", "/to-other"), HttpAllowList({"127.0.0.1", "localhost"}));
  ASSERT_TRUE(both) << both.error().text;
  EXPECT_EQ(both->body, "hello from loopback");
}

// Each hop leads to a listed host, so the allow list never ends this chain. The text must speak of
// redirects, which tells a hop limit apart from the 5-second deadline.
TEST_F(HttpFetch, EndlessRedirectsStop) {
  auto r = get(server_.url("127.0.0.1", "/loop"), HttpAllowList({"127.0.0.1"}));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("redirects"), std::string::npos);
}

TEST_F(HttpFetch, MethodBodyAndHeadersAreSentAndCredentialsStayWithTheirHost) {
  HttpRequest req;
  // The lower-case method must arrive as PUT, as the echoed line shows.
  req.method = "put";
  req.url = server_.url("127.0.0.1", "/echo");
  req.body = "payload";
  req.headers = {{"X-Test", "yes"}, {"Authorization", "Bearer t"}};
  HttpAllowList allow({"127.0.0.1", "localhost"});
  auto r = http_fetch(req, access(allow), limits());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "PUT payload x=yes auth=Bearer t");

  req.url = server_.url("127.0.0.1", "/to-other-echo");
  auto moved = http_fetch(req, access(allow), limits());
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(moved->body, "PUT payload x=yes auth=");

  // After the 303 the request turns into a GET without its body, hence the two spaces in the
  // expected text. The host stays the same, so Authorization is kept.
  req.method = "POST";
  req.url = server_.url("127.0.0.1", "/post-redirect");
  auto seen = http_fetch(req, access(allow), limits());
  ASSERT_TRUE(seen) << seen.error().text;
  EXPECT_EQ(seen->body, "GET  x=yes auth=Bearer t");
}

// A line break inside a method or header value would let the text after it pass as further header
// lines. Both requests must fail before reaching the server, hence the count of zero.
TEST_F(HttpFetch, MalformedMethodsAndHeadersAreRefused) {
  HttpAllowList allow({"127.0.0.1"});
  HttpRequest bad_method;
  bad_method.url = server_.url("127.0.0.1", "/echo");
  bad_method.method = "GET /x HTTP/1.1\r\nHost: evil";
  EXPECT_FALSE(http_fetch(bad_method, access(allow), limits()));
  HttpRequest bad_header;
  bad_header.url = bad_method.url;
  bad_header.headers = {{"X-A", "1\r\nX-Injected: 2"}};
  EXPECT_FALSE(http_fetch(bad_header, access(allow), limits()));
  EXPECT_EQ(server_.requests(), 0u);
}

// The handler sleeps for 1500 ms against a budget of 200 ms, so the limit must cut off the wait
// for a reply as well. The second fetch starts with its deadline already behind it.
TEST_F(HttpFetch, DeadlineBoundsTheExchange) {
  HttpRequest req;
  req.url = server_.url("127.0.0.1", "/slow");
  auto r = http_fetch(req, access(HttpAllowList({"127.0.0.1"})), limits(200ms));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "HTTP request failed: time limit exceeded");
  auto past = http_fetch(req, access(HttpAllowList({"127.0.0.1"})), limits(-1ms));
  ASSERT_FALSE(past);
}

// The reply has 4096 bytes against a cap of 1000. It is an error and not a shortened body, so a
// caller cannot mistake a part for the whole.
TEST_F(HttpFetch, BodyLargerThanTheCapIsRefused) {
  HttpRequest req;
  req.url = server_.url("127.0.0.1", "/big");
  HttpLimits l = limits();
  l.max_body_bytes = 1000;
  auto r = http_fetch(req, access(HttpAllowList({"127.0.0.1"})), l);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("larger than 1000 bytes"), std::string::npos);
}

}  // namespace
}  // namespace novra::plugins::abi
