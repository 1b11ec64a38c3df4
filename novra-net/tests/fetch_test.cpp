#include "novra-net/fetch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/loopback_http_server.hpp"

namespace novra::net {
namespace {

using namespace std::chrono_literals;

class Fetch : public ::testing::Test {
 protected:
  // The handler reads server_ only when a request arrives, and by then the tests have a fully
  // built fixture.
  Fetch()
      : server_([this](const novra::testing::HttpRequest& req) {
          using novra::testing::redirect_reply;
          using novra::testing::text_reply;
          if (req.target == "/to-other") return redirect_reply(302, server_.url("localhost", "/hello"));
          if (req.target == "/to-other-echo") return redirect_reply(307, server_.url("localhost", "/echo"));
          if (req.target == "/see-other") return redirect_reply(303, "/echo");
          if (req.target == "/loop") return redirect_reply(302, "/loop");
          if (req.target == "/big") return text_reply(200, std::string(4096, 'x'));
          if (req.target == "/echo") {
            // Echoing the method, body and authorization header lets a test see what really
            // reached the last hop.
            auto auth = req.headers.find("authorization");
            return text_reply(200, req.method + " " + req.body + " auth=" + (auth == req.headers.end() ? "" : auth->second));
          }
          return text_reply(200, "hello");
        }) {}

  FetchRequest request(const std::string& path, const std::string& host = "127.0.0.1") {
    FetchRequest r;
    r.url = url_parse(server_.url(host, path)).value();
    return r;
  }

  novra::testing::LoopbackHttpServer server_;
};

TEST_F(Fetch, TheHostRuleDecidesEveryHopBeforeItIsSent) {
  std::vector<std::string> asked;
  FetchPolicy policy;
  policy.allow_host = [&](const Url& hop) -> std::expected<void, core::ApiError> {
    asked.push_back(hop.host);
    if (hop.host == "localhost") return std::unexpected(core::api_error_permission_denied("not localhost"));
    return {};
  };
  auto refused = fetch(request("/to-other"), policy);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::refused);
  EXPECT_EQ(refused.error().refusal, core::api_error_permission_denied("not localhost"));
  // The rule is asked about the first URL as well as the redirect, in the order of the hops.
  EXPECT_EQ(asked, (std::vector<std::string>{"127.0.0.1", "localhost"}));
  EXPECT_EQ(server_.requests(), 1u) << "the refused hop is never sent";

  auto first = fetch(request("/hello", "localhost"), policy);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, HttpErrorKind::refused);
  // Still 1 from the fetch before: here the very first hop was refused, so the server saw nothing
  // new.
  EXPECT_EQ(server_.requests(), 1u);
}

TEST_F(Fetch, PolicyLimits) {
  struct Case {
    const char* name;
    std::string path;
    FetchPolicy policy;
    std::optional<HttpErrorKind> fails;  // none: a 200 or 302 answer
    long status = 0;
  };
  FetchPolicy three_redirects;
  three_redirects.max_redirects = 3;
  FetchPolicy no_following;
  // An empty limit means that no redirect is followed, not that there is no limit.
  no_following.max_redirects = std::nullopt;
  FetchPolicy small_cap;
  small_cap.max_body_bytes = 4095;
  FetchPolicy exact_cap;
  exact_cap.max_body_bytes = 4096;
  FetchPolicy past_deadline;
  // Over before the call starts, so the result does not depend on how fast the server is.
  past_deadline.deadline = std::chrono::steady_clock::now() - 1ms;
  const Case cases[] = {
      {"endless redirects stop at the limit", "/loop", three_redirects, HttpErrorKind::redirects},
      {"a redirect is the answer when none are followed", "/loop", no_following, std::nullopt, 302},
      {"a body one byte over the cap", "/big", small_cap, HttpErrorKind::too_large},
      {"a body of exactly the cap", "/big", exact_cap, std::nullopt, 200},
      {"a deadline already past", "/hello", past_deadline, HttpErrorKind::timeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = fetch(request(c.path), c.policy);
    if (c.fails) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, *c.fails) << r.error().message;
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, c.status);
  }
  auto over = fetch(request("/big"), small_cap);
  ASSERT_FALSE(over);
  // The error carries the size that broke the cap: 4096 against 4095.
  EXPECT_EQ(over.error().size, 4096u);
  auto answered = fetch(request("/loop"), no_following);
  ASSERT_TRUE(answered);
  // The server sent just "/loop"; the result holds it resolved against the URL of the request.
  EXPECT_EQ(answered->redirect_url, server_.base_url() + "/loop");
}

TEST_F(Fetch, CredentialsStayWithTheFirstHostAndSafeTransports) {
  FetchRequest moved = request("/to-other-echo");
  moved.method = "PUT";
  moved.body = "data";
  moved.headers = {{"Authorization", "Bearer mine"}};
  moved.credential = std::make_pair(std::string("X-Key"), std::string("stored"));
  auto r = fetch(std::move(moved), FetchPolicy{});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "PUT data auth=");
  EXPECT_EQ(r->url.host, "localhost");

  FetchRequest seen = request("/see-other");
  seen.method = "POST";
  seen.body = "gone";
  seen.headers = {{"Authorization", "Bearer mine"}};
  auto get = fetch(std::move(seen), FetchPolicy{});
  ASSERT_TRUE(get) << get.error().message;
  // A 303 turns the POST into a GET without a body, hence the two spaces around the empty body.
  // The host stays the same, so Authorization goes along.
  EXPECT_EQ(get->body, "GET  auth=Bearer mine");

  const std::size_t before = server_.requests();
  FetchRequest plain;
  // A stored credential must not travel over plain HTTP to a host elsewhere; the first fetch of
  // this test did use http, but to loopback. The error kind is credential, not a failed lookup of
  // the .invalid name.
  plain.url = url_parse("http://api.example.invalid/x").value();
  plain.credential = std::make_pair(std::string("Authorization"), std::string("Bearer stored"));
  auto refused = fetch(std::move(plain), FetchPolicy{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::credential);
  EXPECT_EQ(server_.requests(), before);
}

TEST_F(Fetch, AStreamedBodyIsReadPieceByPiece) {
  FetchRequest post = request("/echo");
  post.method = "POST";
  const std::string text = "streamed body";
  std::size_t at = 0;
  post.body_length = text.size();
  // Hands out at most 4 bytes a call and 0 at the end, so the 13 bytes come as 4, 4, 4 and 1 when
  // there is room. It refers to text and at, which must outlive the fetch.
  post.body_source = [&](char* buffer, std::size_t room) {
    std::size_t n = std::min<std::size_t>({room, 4, text.size() - at});
    text.copy(buffer, n, at);
    at += n;
    return n;
  };
  auto r = fetch(std::move(post), FetchPolicy{});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "POST streamed body auth=");
}

}  // namespace
}  // namespace novra::net
