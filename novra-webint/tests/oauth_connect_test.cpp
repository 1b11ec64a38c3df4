/*
 * Runs the OAuth authorization code flow with PKCE inside one process, with a loopback HTTP server
 * as the token endpoint and threads as the browser. The fixture's open_url hook takes the redirect
 * URI and the state out of the consent URL, then requests chosen paths on that URI while the flow
 * waits. A test sets the browser's targets and the token reply first, calls connect, and then
 * checks the expiry or error, the stored bundle and the recorded requests. The tests outside the
 * fixture check the helper functions alone, without a server.
 */
#include "novra-webint/oauth_connect.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "novra-caps/oauth_bundle.hpp"
#include "novra-core/percent_coding.hpp"
#include "platform/runtime.hpp"
#include "platform/sha256.hpp"
#include "novra-core/base64.hpp"
#include "testing/loopback_http_server.hpp"

namespace novra::webint {
namespace {

using novra::net::HttpRequest;
using novra::testing::HttpReply;
using Request = novra::testing::HttpRequest;
// The fixed time that OAuthTokens sees as now, so that expiries can be compared exactly.
constexpr std::uint64_t kNow = 1'700'000'000;

// A plain client bounded as a whole, as the program's own are.
std::expected<HttpClient, core::ApiError> test_client(std::chrono::seconds total) {
  if (auto init = novra::net::http_global_init(); !init) return std::unexpected(core::api_error_internal(init.error().message));
  novra::net::HttpClientConfig config;
  config.total_timeout = total;
  return HttpClient(std::move(config));
}

// The query value of `key` in `url`, decoded.
std::string query_param(const std::string& url, const std::string& key) {
  // The separator is part of the search, so that looking for "state" does not stop at a longer
  // name ending in it. Separator and "=" are the two characters skipped below.
  std::size_t at = url.find("&" + key + "=");
  if (at == std::string::npos) at = url.find("?" + key + "=");
  if (at == std::string::npos) return {};
  std::size_t start = at + key.size() + 2;
  // For the last parameter find gives npos, and npos - start is still a count beyond the end, so
  // substr takes the rest.
  return core::percent_decode(url.substr(start, url.find('&', start) - start));
}

class Flow : public ::testing::Test {
 protected:
  // The threads write to pages_ under mutex_, so they must end before the members go. Destroying a
  // thread that is still joinable would also terminate the program.
  ~Flow() override {
    for (auto& t : browsers_) t.join();
  }

  // The "browser": after the consent page was opened, it asks the redirect
  // URI for each of `targets` ("{state}" stands for the run's state).
  void browse(std::vector<std::string> targets) {
    env_.open_url = [this, targets](const std::string& url) -> std::expected<void, novra::webint::WebintError> {
      opened_ = url;
      const std::string redirect = query_param(url, "redirect_uri");
      const std::string state = query_param(url, "state");
      // The requests get their own thread so that the hook can return to the flow while they are
      // under way. The strings are captured by value because the hook's locals are gone by then.
      browsers_.emplace_back([this, redirect, state, targets] {
        for (std::string t : targets) {
          // Only the first placeholder in a target is replaced; 7 is the length of "{state}".
          if (auto s = t.find("{state}"); s != std::string::npos) t.replace(s, 7, state);
          HttpRequest r;
          r.url = redirect + t;
          auto got = test_client(std::chrono::seconds(5)).value().send(r);
          std::lock_guard lock(mutex_);
          // A failed request is recorded as text too, so a later comparison with the return page
          // shows its cause.
          pages_.push_back(got ? got->body : "failed: " + got.error().message);
        }
      });
      return {};
    };
  }
  std::expected<std::uint64_t, core::ApiError> connect(OAuthConfig config) {
    return oauth_connect_flow(env_, "chip", "prov", config);
  }
  // authUrl already carries a query, so the flow has to append its own parameters with "&". Both
  // URLs are plain http, which is accepted here because the server is on a loopback host.
  OAuthConfig config() const {
    return {token_server_.base_url() + "/authorize?tenant=a", token_server_.base_url() + "/token", "cid", {}, {}, {}};
  }

  // The default reply names neither a lifetime nor a refresh token, which decides the expiry and
  // the empty refresh field expected of the stored bundle.
  std::function<HttpReply(const Request&)> token_reply_ = [](const Request&) {
    return novra::testing::text_reply(200, R"({"access_token":"at","token_type":"Bearer"})");
  };
  std::vector<Request> token_requests_;
  novra::testing::LoopbackHttpServer token_server_{[this](const Request& r) {
    std::lock_guard lock(mutex_);
    token_requests_.push_back(r);
    return token_reply_(r);
  }};
  platform::MemoryCredentialStore store_;
  novra::caps::OAuthTokens tokens_{store_, nullptr, [] { return kNow; }};
  // env_ points at tokens_, which is built on store_, so the three must stay declared in this
  // order. Tests change window, stop and open_url before they call connect.
  OAuthFlowEnv env_{&tokens_, [] { return test_client(std::chrono::seconds(30)); }, nullptr, std::chrono::seconds(20)};
  std::mutex mutex_;  // guards token_requests_ and pages_
  std::vector<std::string> pages_;
  std::string opened_;
  std::vector<std::thread> browsers_;
};

TEST(OAuthPkce, ValueForms) {
  auto p = pkce_new();
  EXPECT_EQ(p.verifier.size(), 64u);
  EXPECT_EQ(p.verifier.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(p.state.size(), 32u);
  EXPECT_EQ(p.state.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The challenge is the hash of the verifier's text, not of the bytes its hex digits spell. A
  // digest of 32 bytes is 256 bits, and at 6 bits a character that takes 43 characters without
  // padding.
  auto digest = platform::sha256(p.verifier);
  EXPECT_EQ(p.challenge, core::base64url_encode_unpadded(std::string(digest.begin(), digest.end())));
  EXPECT_EQ(p.challenge.size(), 43u);
  EXPECT_NE(pkce_new().state, p.state);
}

TEST(OAuthQuery, ValueDecoding) {
  // "%2B" is a literal plus while a bare "+" is a space. An escape that is not hex stays as
  // written, and the byte FF, which is not UTF-8, becomes U+FFFD (EF BF BD).
  EXPECT_EQ(query_value_decode("a%2Bb+c"), "a+b c");
  EXPECT_EQ(query_value_decode("100%zz"), "100%zz");
  EXPECT_EQ(query_value_decode("%e2%82%AC%ff"), "\xE2\x82\xAC\xEF\xBF\xBD");
  EXPECT_EQ(oauth_return_page().size(), 141u);
}

TEST(OAuthAuthorizationUrl, ParametersAfterTheExistingQuery) {
  // The fields are verifier, challenge and state. The verifier "v" has no place in the expected
  // URL: it is sent only with the token exchange.
  Pkce p{"v", "ch", "st"};
  OAuthConfig c{"https://id.example/authorize?tenant=a", "https://id.example/token", "my client", {}, {}, {}};
  EXPECT_EQ(oauth_authorization_url(c, "http://127.0.0.1:5", p).value(),
            "https://id.example/authorize?tenant=a&client_id=my%20client&response_type=code&redirect_uri=http%3A%2F%2F127.0.0.1%3A5"
            "&state=st&code_challenge=ch&code_challenge_method=S256");
  // Scopes are joined by a space and then encoded, and the optional parameters follow the fixed
  // ones.
  c.scopes = {"read", "write"};
  c.audience = "api";
  EXPECT_TRUE(oauth_authorization_url(c, "http://127.0.0.1:5", p).value().ends_with("&scope=read%20write&audience=api"));
}

TEST_F(Flow, ConfigurationRefusals) {
  struct Case {
    OAuthConfig config;
    std::string message;
  };
  OAuthConfig plain = config();
  plain.authUrl = "http://id.example/authorize";
  OAuthConfig plain_token = config();
  plain_token.tokenUrl = "http://id.example/token";
  OAuthConfig other_scheme = config();
  other_scheme.authUrl = "file:///etc/passwd";
  OAuthConfig caps = config();
  caps.redirect = "Loopback";
  const std::string https_only = "authUrl and tokenUrl must be https URLs (plain http only on a loopback host)";
  // Each configuration differs from a working one in a single field. The redirect word is matched
  // by case: "Loopback" is refused, while the next test connects with "loopback".
  for (const auto& c : std::vector<Case>{{plain, https_only}, {plain_token, https_only}, {other_scheme, https_only},
                                         {caps, "unsupported redirect 'Loopback' (only 'loopback' is supported)"}}) {
    auto r = connect(c.config);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
  EXPECT_TRUE(opened_.empty());
}

TEST_F(Flow, CodeAfterOtherRequestsIsExchanged) {
  // The first request carries neither code nor error and must not end the wait. The code decodes
  // to "a+b c" and goes out again as "a%2Bb%20c" in the token request.
  browse({"/favicon.ico", "/?code=a%2Bb+c&state={state}"});
  OAuthConfig c = config();
  c.redirect = "loopback";
  c.scopes = {"s1"};
  auto expiry = connect(c);
  ASSERT_TRUE(expiry.has_value()) << expiry.error().message;
  // The reply has no lifetime, so an hour is assumed: 1'700'000'000 + 3600 = 1'700'003'600.
  EXPECT_EQ(*expiry, kNow + 3600);
  EXPECT_TRUE(opened_.starts_with(token_server_.base_url() + "/authorize?tenant=a&client_id=cid&")) << opened_;
  ASSERT_EQ(token_requests_.size(), 1u);
  const std::string redirect = query_param(opened_, "redirect_uri");
  EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:") && redirect.find('/', 8) == std::string::npos) << redirect;
  const std::string body = token_requests_[0].body;
  EXPECT_TRUE(body.starts_with("grant_type=authorization_code&code=a%2Bb%20c&redirect_uri=" + core::percent_encode(redirect) +
                               "&client_id=cid&code_verifier="))
      << body;
  auto stored = novra::caps::oauth_bundle_load(store_, "chip", "prov").value();
  EXPECT_EQ(stored, (novra::caps::TokenBundle{"at", std::nullopt, kNow + 3600, c.tokenUrl, "cid", std::nullopt, {"s1"}}));
  // Joining makes sure that both answers are recorded before pages_ is read. The list is then
  // cleared because the destructor would join the same threads again.
  for (auto& t : browsers_) t.join();
  browsers_.clear();
  ASSERT_EQ(pages_.size(), 2u);
  for (const auto& p : pages_) EXPECT_EQ(p, oauth_return_page());
}

TEST_F(Flow, RedirectsThatEndTheRun) {
  struct Case {
    std::vector<std::string> targets;
    std::string message;
  };
  // A code with a missing state fails just like one with a wrong state. A refusal by the server is
  // reported as such only when it carries the run's own state.
  const std::vector<Case> cases = {
      {{"/?code=c"}, "oauth state mismatch"},
      {{"/?code=c&state=forged"}, "oauth state mismatch"},
      {{"/?error=access_denied&state={state}"}, "oauth authorization refused: access_denied"},
  };
  for (const auto& c : cases) {
    browse(c.targets);
    auto r = connect(config());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.message);
  }
  // Checked after all three runs: none of these redirects may lead to a token request or a stored
  // bundle.
  EXPECT_TRUE(token_requests_.empty());
  EXPECT_EQ(novra::caps::oauth_bundle_load(store_, "chip", "prov"), std::nullopt);
}

TEST_F(Flow, AnErrorWithAnotherStateIsIgnoredUntilTheWindowEnds) {
  // Unlike a code with a forged state, a forged error does not end the run, so the flow waits out
  // its window. One second instead of the fixture's twenty keeps that short.
  env_.window = std::chrono::seconds(1);
  browse({"/?error=access_denied&state=forged"});
  auto r = connect(config());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, core::ApiErrorCode::busy);
  EXPECT_EQ(r.error().message, "oauth redirect timed out");
}

TEST_F(Flow, TheProgramShuttingDownEndsTheWaitForTheBrowser) {
  platform::Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
  const platform::AbortSignal stop = runtime.shutdown_signal();
  env_.stop = &stop;
  browse({});  // the user never answers the consent page
  // connect blocks this thread, so the shutdown has to come from another one. The delay gives the
  // flow time to reach its wait, and it is far below the twenty-second window, whose end would
  // give a different message.
  std::thread closing([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    runtime.shutdown();
  });
  auto r = connect(config());
  closing.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "oauth connect cancelled: the program is shutting down");
  EXPECT_TRUE(token_requests_.empty());
}

TEST_F(Flow, TokenEndpointFailuresKeepTheOldGrant) {
  // A grant already stored under the same names, which a failed exchange could overwrite.
  novra::caps::TokenBundle old{"old", "r", 5, "u", "c", std::nullopt, {}};
  ASSERT_TRUE(novra::caps::oauth_bundle_save(store_, "chip", "prov", old).has_value());
  struct Case {
    int status;
    std::string body;
    std::string prefix;
  };
  // The first case fails on its status. The second has a good status but no access_token, so it
  // fails when the reply is read; the prefixes tell the two apart.
  for (const auto& c : std::vector<Case>{{400, R"({"error":"invalid_grant"})", "token exchange: "},
                                         {200, R"({"token_type":"Bearer"})", "token json: "}}) {
    token_reply_ = [c](const Request&) { return novra::testing::text_reply(c.status, c.body); };
    browse({"/?code=c&state={state}"});
    auto r = connect(config());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with(c.prefix)) << r.error().message;
    EXPECT_EQ(novra::caps::oauth_bundle_load(store_, "chip", "prov"), old);
  }
}

}  // namespace
}  // namespace novra::webint
