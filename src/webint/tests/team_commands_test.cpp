// Webhooks and wiki requests against the fake team server.
#include <gtest/gtest.h>

#include "novra-caps/chip_secrets.hpp"
#include "novra-webint/bookstack_request.hpp"
#include "src/webint/tests/webint_fixture.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"

namespace novra::app::webint {
namespace {

using namespace novra::webint;

using novra::testing::TeamServerReply;

// Runs the webhook and wiki commands against a fake team server and checks the command's answer,
// the requests the server saw and the webhook tokens kept in the local keychain against each
// other. Signing in means writing the session the commands read, so a test can change server or
// sign out between two calls. Chip web holds both capabilities and bare holds none, which
// separates refusals at the gate from refusals of the input. A fault added to the fake server
// answers one request on its route, after which the server behaves normally again.
class TeamCommands : public testing::WebintFixture {
 protected:
  TeamCommands() {
    chip("web", {"webhooks", "bookstack"});
    chip("bare", {});
    start();
    sign_in(team_.base_url());
  }
  // The base is a parameter so that tests can sign in to a closed port or to an address with stray
  // characters at its end; the token is the fake server's in each case. The lock is the one that
  // guards the session value.
  void sign_in(std::string base) {
    std::lock_guard lock(state_->server_session->mutex);
    state_->server_session->value = ServerSession{std::move(base), team_.token()};
  }
  void sign_out() {
    std::lock_guard lock(state_->server_session->mutex);
    state_->server_session->value.reset();
  }
  // Reads the chip's own copy of a hook token, stored under "webhook:" plus the hook's name;
  // nullopt means none is stored.
  std::optional<std::string> local_token(const std::string& name) {
    return novra::caps::plugin_keychain_get(*credentials_, "web", "webhook:" + name);
  }
  nlohmann::json list() { return ok("caps_webhooks_list", {{"pluginId", "web"}}); }
  // The token is the last part of the address, so rotating a token also changes the hook's URL.
  std::string hook_url(const std::string& token) const { return team_.base_url() + "/v1/hooks/web/" + token; }

  novra::testing::FakeTeamServer team_;
};

TEST_F(TeamCommands, WebhookNamesAreCheckedBeforeTheGate) {
  // The chip used here lacks the capability, so getting invalidArgument shows that the name is
  // checked first. The dots consist of permitted characters and are still refused; 129 letters are
  // one over the limit; the accented letter is two bytes outside the set.
  for (std::string name : {std::string("."), std::string(".."), std::string(), std::string(129, 'a'), std::string("a b"),
                           std::string("caf\xC3\xA9"), std::string("a/b")})
    EXPECT_EQ(error("caps_webhooks_register", {{"pluginId", "bare"}, {"name", name}}),
              "invalidArgument: invalid webhook name (1..=128 of [A-Za-z0-9._-])")
        << name;
  // With a valid name the same chip gets as far as the gate.
  EXPECT_EQ(error("caps_webhooks_register", {{"pluginId", "bare"}, {"name", "ok"}}),
            "permissionDenied: plugin 'bare' did not declare the 'webhooks' capability");
  sign_out();
  EXPECT_EQ(run("caps_webhooks_list", {{"pluginId", "web"}}),
            R"(err:{"code":"invalidState","message":"not signed in to a team server","retryable":true})");
  // None of the refusals above may have reached the server.
  EXPECT_TRUE(team_.requests().empty());
}

TEST_F(TeamCommands, RegisterListRotateRevoke) {
  const std::string answer = run("caps_webhooks_register", {{"pluginId", "web"}, {"name", "build.done"}});
  ASSERT_TRUE(answer.starts_with("ok:")) << answer;
  const std::string token = nlohmann::json::parse(answer.substr(3))["token"];
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Compared as text, not as parsed JSON, so the order of the keys is fixed as well.
  EXPECT_EQ(answer, R"(ok:{"name":"build.done","url":")" + hook_url(token) + R"(","token":")" + token + R"("})");
  // A second hook, so that the list has two entries now and must keep this one after the other is
  // revoked.
  ok("caps_webhooks_register", {{"pluginId", "web"}, {"name", "x"}});
  EXPECT_EQ(team_.hook_token("web", "build.done"), token);
  EXPECT_EQ(local_token("build.done"), token);
  auto listed = list();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "build.done");
  EXPECT_EQ(listed[0]["url"], hook_url(token));
  EXPECT_GT(listed[0]["createdAt"].get<std::int64_t>(), 0);

  // Registering a name that exists rotates its token. The server and the keychain must both end up
  // with the new one, or the listed URL would stop matching the live hook.
  auto rotated = ok("caps_webhooks_register", {{"pluginId", "web"}, {"name", "build.done"}});
  EXPECT_NE(rotated["token"], token);
  EXPECT_EQ(team_.hook_token("web", "build.done"), rotated["token"].get<std::string>());
  EXPECT_EQ(local_token("build.done"), rotated["token"].get<std::string>());

  EXPECT_EQ(run("caps_webhooks_revoke", {{"pluginId", "web"}, {"name", "build.done"}}), "ok:null");
  EXPECT_EQ(team_.hook_token("web", "build.done"), std::nullopt);
  EXPECT_EQ(local_token("build.done"), std::nullopt);
  EXPECT_EQ(list().size(), 1u);
  auto registered = team_.requests();
  for (const auto& r : registered) {
    if (r.path() == "/v1/hooks/register") {
      EXPECT_EQ(r.headers.at("authorization"), "Bearer " + team_.token());
    }
  }
}

TEST_F(TeamCommands, TokensChangeOnlyWhenTheServerAgrees) {
  const std::string kept = ok("caps_webhooks_register", {{"pluginId", "web"}, {"name", "deploy"}})["token"];

  // A refused re-registration leaves the working hook and its token alone.
  team_.add_fault("POST", "/v1/hooks/register", TeamServerReply{409, R"({"error":"exists"})"});
  EXPECT_EQ(error("caps_webhooks_register", {{"pluginId", "web"}, {"name", "deploy"}}),
            R"(internal: webhook register failed (409 Conflict): {"error":"exists"})");
  EXPECT_EQ(local_token("deploy"), kept);
  EXPECT_EQ(list()[0]["url"], hook_url(kept));
  // A refused first registration stores nothing.
  team_.add_fault("POST", "/v1/hooks/register", TeamServerReply{409, "taken"});
  error("caps_webhooks_register", {{"pluginId", "web"}, {"name", "fresh"}});
  EXPECT_EQ(local_token("fresh"), std::nullopt);

  // A revocation the server refuses keeps the token the live hook needs.
  team_.add_fault("POST", "/v1/hooks/revoke", TeamServerReply{500, "down"});
  // The revoke error carries the status alone, while the register error above also quotes the
  // server's body.
  EXPECT_EQ(error("caps_webhooks_revoke", {{"pluginId", "web"}, {"name", "deploy"}}),
            "internal: webhook revoke failed (500 Internal Server Error)");
  EXPECT_EQ(local_token("deploy"), kept);

  // One the server does not know is forgotten here too.
  ASSERT_TRUE(novra::caps::plugin_keychain_set(*credentials_, "web", "webhook:ghost", "t").has_value());
  // This hook exists only in the keychain, so the server answers 404. The error is still reported,
  // but the token goes, since no live hook needs it; after the 500 above the hook may still be
  // live and its token stays.
  EXPECT_EQ(error("caps_webhooks_revoke", {{"pluginId", "web"}, {"name", "ghost"}}),
            "internal: webhook revoke failed (404 Not Found)");
  EXPECT_EQ(local_token("ghost"), std::nullopt);

  // Unreachable: nothing changes.
  novra::testing::LoopbackHttpServer gone{[](const novra::testing::HttpRequest&) { return novra::testing::text_reply(200, ""); }};
  // The address is read while the server runs; once it has stopped, nothing listens there and the
  // request fails in transport.
  const std::string closed = gone.base_url();
  gone.stop();
  sign_in(closed);
  // Only the start is compared, because the rest of the text comes from the failed connection.
  EXPECT_EQ(error("caps_webhooks_revoke", {{"pluginId", "web"}, {"name", "deploy"}}).rfind("internal: webhook revoke: ", 0), 0u);
  EXPECT_EQ(local_token("deploy"), kept);
  // Trailing slashes and spaces in the base are dropped, so the URL equals the one built from the
  // plain base.
  sign_in(team_.base_url() + "//  ");
  EXPECT_EQ(list()[0]["url"], hook_url(kept));
}

TEST_F(TeamCommands, ListReadsWhatTheServerGives) {
  team_.add_fault("GET", "/v1/hooks",
                  TeamServerReply{200, R"({"items":[{"name":"a","createdAt":1.5},{"name":"b"},{"createdAt":3},)"
                                       R"({"name":"c","createdAt":"x"},7,{"name":"d","createdAt":-4}]})"});
  ASSERT_TRUE(novra::caps::plugin_keychain_set(*credentials_, "web", "webhook:d", "tok-d").has_value());
  // Of the six items, the one without a name and the bare 7 are left out. A createdAt that is 1.5,
  // missing or text becomes 0, while the integer -4 is kept. Only d has a token in the keychain,
  // so only d gets a URL.
  EXPECT_EQ(run("caps_webhooks_list", {{"pluginId", "web"}}), R"(ok:[{"name":"a","createdAt":0},{"name":"b","createdAt":0},{"name":"c","createdAt":0},)"
                           R"({"name":"d","url":")" + hook_url("tok-d") + R"(","createdAt":-4}])");
  // An items value that is not an array reads as an empty list, not as an error.
  team_.add_fault("GET", "/v1/hooks", TeamServerReply{200, R"({"items":{}})"});
  EXPECT_EQ(list(), nlohmann::json::array());
  team_.add_fault("GET", "/v1/hooks", TeamServerReply{503, "busy"});
  EXPECT_EQ(error("caps_webhooks_list", {{"pluginId", "web"}}), "internal: webhook list failed (503 Service Unavailable)");
}

// Escapes are refused in encoded form too, and a double encoding does not help: %252e decodes to
// %2e, which decodes to a dot. The rule is wider than path segments, as a..b is refused although
// it climbs nowhere.
TEST(BookstackPath, EscapeAttemptsAreRefused) {
  for (std::string p : {"", "/api/pages", "api/../x", "api//pages", "a://b", "a..b", "%2e%2e/x", "api/%2E%2E/users",
                        "api%2Fpages", "api/%2f%2fevil", "api/%252e%252e/x", "http://evil.example/x", "api/./x",
                        "api\\..\\x", "api/%5c..%5cx", "api/%2e/x", "api/x%00"})
    EXPECT_FALSE(bookstack_path_allowed(p)) << p;
  // A query, an escaped space and escaped UTF-8 bytes stay allowed.
  for (std::string p : {"api/pages?count=5", "api/pages/12", "api/search?query=a%20b", "api/books/%C3%A9t%C3%A9"})
    EXPECT_TRUE(bookstack_path_allowed(p)) << p;
}

TEST_F(TeamCommands, WikiRequestsGoBelowTheWikiPrefix) {
  team_.put_file("/v1/bookstack/api/pages", R"({"data":[]})", "application/json");
  auto got = ok("caps_bookstack_request", {{"pluginId", "web"}, {"req", {{"path", "api/pages?count=5"}, {"method", "get"}}}});
  EXPECT_EQ(got.dump(), R"({"body":{"data":[]},"status":200})");
  // The array form: method, path and body in that order.
  EXPECT_EQ(ok("caps_bookstack_request", {{"pluginId", "web"}, {"req", {"get", "api/pages?count=5"}}}).dump(), got.dump());
  // The wiki's 404 comes back as a successful answer with its status, unlike the webhook commands,
  // which turn one into an error. With no method given the request is a GET, and an empty object
  // still counts as a body to send.
  auto missing = ok("caps_bookstack_request", {{"pluginId", "web"}, {"req", {{"path", "api/missing"}, {"body", nlohmann::json::object()}}}});
  EXPECT_EQ(missing["status"], 404);
  EXPECT_TRUE(missing["body"].is_object());
  auto seen = team_.requests();
  ASSERT_GE(seen.size(), 2u);
  // The last entry is the request for the missing page, so the one before it is the array form;
  // its query must survive.
  EXPECT_EQ(seen[seen.size() - 2].target, "/v1/bookstack/api/pages?count=5");
  EXPECT_EQ(seen.back().method, "GET");
  EXPECT_EQ(seen.back().body, "{}");
  EXPECT_EQ(seen.back().headers.at("content-type"), "application/json");

  struct Case {
    std::string chip;
    nlohmann::json req;
    std::string error;
  };
  // Each text is matched as a prefix. The first row shows the gate coming before parsing, as 5 is
  // no valid request either. An array may leave out the body but not the path, and a fourth value
  // is refused. The method is put in capitals before it is judged, hence PATCH in the last text.
  const std::vector<Case> cases = {
      {"bare", 5, "permissionDenied: plugin 'bare' did not declare the 'bookstack' capability"},
      {"web", 5, "invalidArgument: bad bookstack request: "},
      {"web", {{"method", "GET"}}, "invalidArgument: bad bookstack request: missing field `path`"},
      {"web", nlohmann::json::array({"GET"}), "invalidArgument: bad bookstack request: invalid length 1, expected struct BookstackRequest with 3 elements"},
      {"web", nlohmann::json::array({"GET", 5}), "invalidArgument: bad bookstack request: "},
      {"web", nlohmann::json::array({"GET", "api", nullptr, 1}), "invalidArgument: bad bookstack request: "},
      {"web", {{"path", "api/%2e%2e/users"}}, "invalidArgument: invalid bookstack path"},
      {"web", {{"path", "https://elsewhere.example/"}}, "invalidArgument: invalid bookstack path"},
      {"web", {{"path", "api"}, {"method", "patch"}}, "invalidArgument: unsupported method PATCH"},
  };
  // Reading the requests does not empty the list, so equal counts before and after show that no
  // bad request was sent.
  const std::size_t before = team_.requests().size();
  for (const auto& c : cases) EXPECT_EQ(error("caps_bookstack_request", {{"pluginId", c.chip}, {"req", c.req}}).rfind(c.error, 0), 0u) << c.req.dump();
  EXPECT_EQ(team_.requests().size(), before);

  // The stray ending must not leave a doubled slash in the target.
  sign_in(team_.base_url() + "//  ");
  ok("caps_bookstack_request", {{"pluginId", "web"}, {"req", {{"path", "api/pages"}}}});
  EXPECT_EQ(team_.requests().back().target, "/v1/bookstack/api/pages");
}

}  // namespace
}  // namespace novra::app::webint
