/*
 * Exercises the chip's fetch and its download into the blob pool over loopback HTTP, covering
 * grants, stored credentials, redirects, the size cap, request shapes and token renewal. A test
 * sets the route that shapes the server's replies, calls a command through the fixture, then
 * checks the answer and often the logged requests too, because a refusal must also send nothing.
 * The clock stands still, so a test decides whether a token is due for renewal. One chip also has
 * a wasm back end, run through a plugin host of the fixture's own, which lets the page's refusals
 * be compared with the back end's.
 */
#include "src/webint/webint_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "novra-caps/blob_pool.hpp"
#include "novra-caps/chip_secrets.hpp"
#include "novra-caps/oauth_bundle.hpp"
#include "novra-core/base64.hpp"
#include "novra-plugins/plugin_host.hpp"
#include "novra-plugins/tests/http_only_services.hpp"
#include "src/tests/command_rows_check.hpp"
#include "src/webint/tests/webint_fixture.hpp"

namespace novra::app::webint {
namespace {

using namespace novra::webint;

using novra::testing::HttpReply;
using novra::testing::text_reply;
using Request = novra::testing::HttpRequest;

// The time the commands see. Token expiries are given relative to it: one 3600 seconds ahead is
// used as it stands, one 30 seconds ahead is renewed first.
constexpr std::uint64_t kNow = 1'900'000'000;
// 8 * 1024 * 1024 bytes, the largest response body a fetch returns; the refusal text quotes the
// same number.
constexpr std::size_t kCap = 8388608;

// A chip with a back end whose `wasm` capabilities are its HTTP grants: the
// page asks the gate, the back end its allow-list, both from the same list.
void write_chip_with_back_end(const std::string& id, const std::vector<std::string>& grants) {
  const auto folder = stores::plugins_dir() / id / "1.0.0";
  novra::testing::write_file(folder / "index.html", "<html></html>");
  std::filesystem::copy_file(NOVRA_TEST_CHIP, folder / "logic.wasm");
  const nlohmann::json manifest = {
      {"schemaVersion", 1}, {"id", id}, {"version", "1.0.0"}, {"engineApiRange", "0.28.0"},
      {"entry", {{"ui", "index.html"}, {"wasm", "logic.wasm"}}},
      {"wasm", {{"exports", {"http"}}, {"capabilities", grants}}}};
  novra::testing::write_file(folder / "manifest.json", manifest.dump());
}

class WebCommands : public testing::WebintFixture {
 protected:
  WebCommands() {
    chip("web", {"http:127.0.0.1", "http:localhost", "http:api.example.invalid", "blob:write"});
    chip("one", {"http:127.0.0.1"});
    chip("bare", {});
    write_chip_with_back_end("backed", {"http:127.0.0.1"});
    // This chip is written by hand and not through chip(), so it is also added to the list by
    // hand, before start().
    switched_on_.push_back("backed");
    WebintServices services;
    services.now_secs = [] { return kNow; };
    start(std::move(services));
    EXPECT_TRUE(novra::caps::plugin_keychain_set(*credentials_, "web", "tok", "s3cret").has_value());
    EXPECT_TRUE(novra::caps::plugin_keychain_set(*credentials_, "web", "login", "user:pa:ss").has_value());
  }

  std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }
  std::string other_host(std::string_view path) const { return server_.url("localhost", path); }
  nlohmann::json fetch(const std::string& chip, nlohmann::json req) { return ok("caps_http_fetch", {{"pluginId", chip}, {"req", req}}); }
  std::string fetch_error(const std::string& chip, nlohmann::json req) {
    return error("caps_http_fetch", {{"pluginId", chip}, {"req", req}});
  }
  // Stores a token bundle for chip web whose access token is "stored-" plus the provider and whose
  // token address is /token on the test server, so a renewal shows up in the log. A failed
  // assertion ends this helper only, not the test that called it.
  void grant(std::string provider, std::uint64_t expiry, std::optional<std::string> refresh = std::nullopt) {
    ASSERT_TRUE(novra::caps::oauth_bundle_save(*credentials_, "web", provider,
                                               {"stored-" + provider, std::move(refresh), expiry, url("/token"), "cid", std::nullopt, {}})
                    .has_value());
  }

  // The back end's answer ("<status> <body>"), or the text its call failed with.
  std::string back_end(const std::string& chip_id, const std::string& url) {
    auto installed = find_installed_chip(*state_, chip_id);
    EXPECT_TRUE(installed);
    // EXPECT_TRUE records the failure but goes on, so this return keeps the empty result from
    // being dereferenced.
    if (!installed) return {};
    const std::string request = nlohmann::json{{"url", url}}.dump();
    // The request goes in as the bytes of a JSON text and the reply comes back as bytes. A failed
    // call becomes its error text, so callers compare one string in either case.
    auto out = host_.call(*installed, "http", std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()));
    if (!out) return novra::plugins::fmt_plugin_host_error(out.error());
    return std::string(out->begin(), out->end());
  }

  novra::plugins::PluginHost host_{dir_ / "data" / "plugins-data", std::make_shared<novra::plugins::testing::HttpOnlyServices>()};
  testing::RequestLog log_;
  std::function<HttpReply(const Request&)> route_ = [](const Request&) { return text_reply(200, "hello"); };
  std::mutex route_mutex_;  // guards route_ against a test changing it
  // Declared last so that it is destroyed first, while the log, the route and the mutex its
  // handler uses still exist.
  novra::testing::LoopbackHttpServer server_{[this](const Request& r) {
    log_.add(r);
    std::lock_guard lock(route_mutex_);
    return route_(r);
  }};
};

// The name must be given in lower case, as the map is keyed that way; nullopt tells a missing
// header from an empty one.
std::optional<std::string> header(const Request& r, const std::string& name) {
  auto it = r.headers.find(name);
  if (it == r.headers.end()) return std::nullopt;
  return it->second;
}

TEST_F(WebCommands, RegisteredAsTheTableDeclares) { app::testing::expect_table_matches_rows(table_); }

TEST_F(WebCommands, EachAuthSchemeReachesTheServer) {
  grant("gh", kNow + 3600);
  struct Case {
    nlohmann::json auth;
    std::string header;  // lower case, as the server keys them
    std::string value;
  };
  // Without a scheme the secret is sent as Bearer, and raw sends it bare in the named header.
  // Basic encodes the whole secret, so a colon in the password does no harm. In the last row oauth
  // wins: the missing secret and the unknown scheme beside it cause no error.
  const std::vector<Case> cases = {
      {{{"secret", "tok"}}, "authorization", "Bearer s3cret"},
      {{{"secret", "tok"}, {"scheme", "Token"}}, "authorization", "Token s3cret"},
      {{{"secret", "login"}, {"scheme", "Basic"}}, "authorization", "Basic " + core::base64_encode("user:pa:ss")},
      {{{"secret", "tok"}, {"scheme", "raw"}, {"header", "X-Api-Key"}}, "x-api-key", "s3cret"},
      {{{"oauth", "gh"}}, "authorization", "Bearer stored-gh"},
      {{{"oauth", "gh"}, {"secret", "missing"}, {"scheme", "nonsense"}}, "authorization", "Bearer stored-gh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.auth.dump());
    fetch("web", {{"url", url("/a")}, {"auth", c.auth}});
    auto id = ok("caps_http_fetch_to_blob", {{"pluginId", "web"}, {"url", url("/b.txt")}, {"auth", c.auth}});
    EXPECT_TRUE(id.is_string());
    auto seen = log_.taken();
    // One entry from the fetch and one from the download, as both commands must apply the auth
    // alike.
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& r : seen) {
      EXPECT_EQ(header(r, c.header), c.value) << r.target;
      // A secret sent in a header of its own must not appear in Authorization as well.
      if (c.header != "authorization") {
        EXPECT_EQ(header(r, "authorization"), std::nullopt);
      }
    }
  }
}

TEST_F(WebCommands, AuthFailuresSendNothing) {
  struct Case {
    nlohmann::json auth;
    std::string error;
  };
  // The second row has two mistakes and reports the missing secret, so the secret is looked up
  // before the scheme is judged. Schemes are case-sensitive: bearer in small letters is unknown.
  const std::vector<Case> cases = {
      {nlohmann::json::object(), "invalidArgument: auth requires either `secret` or `oauth`"},
      {{{"secret", "unset"}, {"scheme", "nonsense"}}, "notFound: secret 'unset' is not set"},
      {{{"secret", "tok"}, {"scheme", "bearer"}}, "invalidArgument: unknown auth scheme 'bearer'"},
      {{{"oauth", "nobody"}}, "permissionDenied: oauth provider 'nobody' is not connected"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fetch_error("web", {{"url", url("/a")}, {"auth", c.auth}}), c.error);
    EXPECT_EQ(error("caps_http_fetch_to_blob", {{"pluginId", "web"}, {"url", url("/a")}, {"auth", c.auth}}), c.error);
  }
  EXPECT_TRUE(log_.taken().empty());
}

TEST_F(WebCommands, RedirectToAnotherHostDropsCredentials) {
  route_ = [this](const Request& r) {
    if (r.path() == "/away") return novra::testing::redirect_reply(302, other_host("/end"));
    if (r.path() == "/near") return novra::testing::redirect_reply(307, "/end");
    return text_reply(200, "end");
  };
  const nlohmann::json headers = {{"Cookie", "session=1"}, {"X-Keep", "yes"}};
  for (std::string start : {"/away", "/near"}) {
    SCOPED_TRACE(start);
    auto got = fetch("web", {{"url", url(start)}, {"headers", headers}, {"auth", {{"secret", "tok"}}}});
    EXPECT_EQ(got["body"], "end");
    ok("caps_http_fetch_to_blob", {{"pluginId", "web"}, {"url", url(start)}, {"auth", {{"secret", "tok"}}}});
    // The final requests are picked out by path, the fetch's first and the download's second. The
    // log is then emptied so that the next start does not count them again.
    auto ends = log_.to("/end");
    log_.taken();
    ASSERT_EQ(ends.size(), 2u);
    const bool same_host = start == "/near";
    EXPECT_EQ(header(ends[0], "authorization").has_value(), same_host);
    EXPECT_EQ(header(ends[1], "authorization").has_value(), same_host);
    // A cookie the chip set itself is treated as a credential and dropped with the auth header; an
    // ordinary header such as X-Keep crosses to the other host.
    EXPECT_EQ(header(ends[0], "cookie").has_value(), same_host);
    EXPECT_EQ(header(ends[0], "x-keep"), "yes");
  }
}

TEST_F(WebCommands, RedirectToAHostWithoutTheGrantIsRefused) {
  route_ = [this](const Request& r) {
    if (r.path() == "/away") return novra::testing::redirect_reply(301, other_host("/end"));
    if (r.path() == "/file") return novra::testing::redirect_reply(302, "file:///etc/passwd");
    return text_reply(200, "end");
  };
  // The grant is checked again at the redirect. The first host is allowed and answers, but the hop
  // to localhost is refused before /end is requested.
  EXPECT_EQ(fetch_error("one", {{"url", url("/away")}}),
            "permissionDenied: plugin 'one' did not declare the 'http:localhost' capability");
  // A redirect out of http fails as a send error for both commands, though this chip may use each
  // host involved.
  EXPECT_EQ(fetch_error("web", {{"url", url("/file")}}).rfind("internal: http send: ", 0), 0u);
  EXPECT_EQ(error("caps_http_fetch_to_blob", {{"pluginId", "web"}, {"url", url("/file")}}).rfind("internal: http send: ", 0), 0u);
  EXPECT_TRUE(log_.to("/end").empty());
}

TEST_F(WebCommands, ChipBackEndIsRefusedWithThePagesText) {
  route_ = [this](const Request& r) {
    if (r.path() == "/away") return novra::testing::redirect_reply(301, other_host("/end"));
    if (r.path() == "/twice") return novra::testing::redirect_reply(307, url("/away"));
    if (r.path() == "/near") return novra::testing::redirect_reply(302, url("/end"));
    return text_reply(200, "end");
  };
  // Both sides must give this same sentence; only the prefix differs, permissionDenied for the
  // page and "plugin call failed" for the back end.
  const std::string refusal = "plugin 'backed' did not declare the 'http:localhost' capability";
  struct Case {
    const char* name;
    std::string url;
  };
  // The host is compared in lower case, so capitals are refused with the same text. The path
  // /twice first goes to /away within the grant and only then to localhost, which shows that later
  // hops are checked too.
  const Case refused[] = {
      {"a host outside the grant", other_host("/end")},
      {"the same host in capitals", "http://LOCALHOST:" + std::to_string(server_.port()) + "/end"},
      {"a redirect to a host outside the grant", url("/away")},
      {"the second redirect of two", url("/twice")},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fetch_error("backed", {{"url", c.url}}), "permissionDenied: " + refusal);
    EXPECT_EQ(back_end("backed", c.url), "plugin call failed: " + refusal);
  }
  EXPECT_TRUE(log_.to("/end").empty());

  // Within the grant both reach the server, through a redirect too.
  EXPECT_EQ(fetch("backed", {{"url", url("/near")}})["body"], "end");
  EXPECT_EQ(back_end("backed", url("/near")), "200 end");
  // One request came from the page and one from the back end.
  EXPECT_EQ(log_.to("/end").size(), 2u);
}

TEST_F(WebCommands, CredentialsGoOverHttpsOnlyBeyondLoopback) {
  // The chip holds the grant for this host, so the refusal comes from the credential rule and not
  // from the gate. Names under .invalid never resolve, so an attempt to connect would give a
  // different error.
  const std::string refused =
      "permissionDenied: a stored credential is sent over https only (or to a loopback host), not to http://api.example.invalid";
  EXPECT_EQ(fetch_error("web", {{"url", "http://api.example.invalid/x"}, {"auth", {{"secret", "tok"}}}}), refused);
  EXPECT_EQ(error("caps_http_fetch_to_blob",
                  {{"pluginId", "web"}, {"url", "http://api.example.invalid/x"}, {"auth", {{"secret", "tok"}}}}),
            refused);
}

TEST_F(WebCommands, BodyCapIsExactAndReadingStopsPastIt) {
  route_ = [](const Request& r) {
    if (r.path() == "/exact") return text_reply(200, std::string(kCap, 'a'));
    if (r.path() == "/over") return text_reply(200, std::string(kCap + 1, 'a'));
    return novra::testing::unframed_reply(200, std::string(kCap * 2, 'b'));
  };
  EXPECT_EQ(fetch("web", {{"url", url("/exact")}})["body"].get<std::string>().size(), kCap);
  // The count is the cap plus one. The unframed reply is twice the cap, 16777216 bytes, yet gives
  // the same text, so reading stops at the first byte too many and the real size is never learned.
  const std::string over = "invalidArgument: response body 8388609 bytes exceeds the 8388608-byte cap";
  EXPECT_EQ(fetch_error("web", {{"url", url("/over")}}), over);
  EXPECT_EQ(fetch_error("web", {{"url", url("/unframed")}}), over);
}

TEST_F(WebCommands, RequestAndReplyShapes) {
  route_ = [](const Request& r) {
    if (r.path() == "/missing") {
      HttpReply reply = text_reply(404, R"({"error":"nope"})");
      reply.headers.emplace_back("Set-Cookie", "a=1");
      reply.headers.emplace_back("Set-Cookie", "a=2");
      reply.headers.emplace_back("X-Odd", "caf\xC3\xA9");
      return reply;
    }
    if (r.path() == "/empty") return text_reply(200, "");
    if (r.path() == "/bytes") return text_reply(200, "ok\xFF!");
    return text_reply(200, r.method + " " + r.body);
  };
  // The method is accepted in small letters and sent in capitals.
  EXPECT_EQ(fetch("web", {{"url", url("/echo")}, {"method", "patch"}, {"body", "{}"}})["body"], "PATCH {}");
  auto missing = fetch("web", {{"url", url("/missing")}, {"json", true}});
  // A 404 is an answer and not an error, and its body is still parsed when json is asked for.
  EXPECT_EQ(missing["status"], 404);
  EXPECT_EQ(missing["body"], nlohmann::json({{"error", "nope"}}));
  // When a header is repeated, the last value wins. The header with non-ASCII bytes in its value
  // is left out of the reply altogether.
  EXPECT_EQ(missing["headers"]["set-cookie"], "a=2");
  EXPECT_FALSE(missing["headers"].contains("x-odd"));
  // The byte FF is not valid UTF-8 and is replaced by U+FFFD, whose three bytes are EF BF BD.
  EXPECT_EQ(fetch("web", {{"url", url("/bytes")}})["body"], "ok\xEF\xBF\xBD!");
  EXPECT_EQ(fetch("web", {{"url", url("/empty")}})["body"], "");
  // An empty body is fine as text but is not valid JSON, so asking for json makes it an error.
  EXPECT_EQ(fetch_error("web", {{"url", url("/empty")}, {"json", true}}).rfind("internal: response is not valid json: ", 0), 0u);

  // The array form: the six values in order, absent ones as null.
  const nlohmann::json as_array = {url("/echo"), "post", {{"X-A", "1"}}, "sent", false, nullptr};
  EXPECT_EQ(fetch("web", as_array), fetch("web", {{"url", url("/echo")}, {"method", "post"}, {"headers", {{"X-A", "1"}}}, {"body", "sent"}}));
  EXPECT_EQ(fetch("web", as_array)["body"], "POST sent");
  const std::vector<std::pair<nlohmann::json, std::string>> malformed = {
      {{url("/echo"), "GET", nullptr, nullptr, false}, "invalidArgument: bad http request: invalid length 5, expected struct HttpRequest with 6 elements"},
      {nlohmann::json::array(), "invalidArgument: bad http request: invalid length 0, expected struct HttpRequest with 6 elements"},
      {{nullptr, "GET", nullptr, nullptr, false, nullptr}, "invalidArgument: bad http request: "},
      {{url("/echo"), 7, nullptr, nullptr, false, nullptr}, "invalidArgument: bad http request: "},
      {{url("/echo"), "GET", nullptr, nullptr, false, nullptr, "extra"}, "invalidArgument: bad http request: "},
  };
  // Unlike the wiki's array form, this one needs its full length: five values are refused even
  // though the sixth could have been null. Texts that end in a colon and a space are only the
  // start of the message.
  for (const auto& [req, error] : malformed) EXPECT_EQ(fetch_error("web", req).rfind(error, 0), 0u) << req.dump() << " -> " << fetch_error("web", req);

  struct Case {
    std::string chip;
    nlohmann::json req;
    std::string error;
  };
  // The mailto address parses but has no host to check a grant for. In the last row the grant is
  // looked up under the lower-case name and refused before anything connects to port 1.
  const std::vector<Case> cases = {
      {"web", {{"url", url("/")}, {"method", "HEAD"}}, "invalidArgument: unsupported method HEAD"},
      {"web", {{"url", url("/")}, {"method", ""}}, "invalidArgument: unsupported method "},
      {"web", {{"method", "GET"}}, "invalidArgument: bad http request: missing field `url`"},
      {"web", {{"url", url("/")}, {"headers", {{"X", 1}}}}, ""},
      {"web", {{"url", "/relative"}}, "invalidArgument: bad url: "},
      {"web", {{"url", "mailto:a@b.example"}}, "invalidArgument: url has no host"},
      {"bare", {{"url", url("/")}}, "permissionDenied: plugin 'bare' did not declare the 'http:127.0.0.1' capability"},
      {"one", {{"url", "http://LOCALHOST:1/"}}, "permissionDenied: plugin 'one' did not declare the 'http:localhost' capability"},
  };
  for (const auto& c : cases) {
    std::string got = fetch_error(c.chip, c.req);
    // An empty expected text stands for any parse failure, and one that ends in a colon and a
    // space is matched as a prefix. The rest are compared whole, including the text for the empty
    // method, which ends in a space.
    if (c.error.empty()) {
      EXPECT_EQ(got.rfind("invalidArgument: bad http request: ", 0), 0u) << got;
    } else if (c.error.ends_with(": ") && c.error != "invalidArgument: unsupported method ") {
      EXPECT_EQ(got.rfind(c.error, 0), 0u) << got;
    } else {
      EXPECT_EQ(got, c.error) << c.req.dump();
    }
  }
}

TEST_F(WebCommands, BlobDownloads) {
  route_ = [](const Request& r) {
    if (r.path() == "/gone") return text_reply(404, "no");
    if (r.path() == "/cut") return novra::testing::cut_reply(200, "half a picture", 4096);
    HttpReply reply = text_reply(200, "picture bytes");
    // Assigned and not appended, so this odd spelling is the only type in the reply.
    reply.headers = {{"Content-Type", "IMAGE/PNG; q=1"}};
    return reply;
  };
  auto blob = [&](const std::string& u) { return ok("caps_http_fetch_to_blob", {{"pluginId", "web"}, {"url", u}, {"auth", nullptr}}); };
  // The extension comes from the URL's path, in lower case and without the query, and takes
  // precedence over the PNG type the server sends.
  const std::string jpg = blob(url("/img/Photo.JPG?size=2")).get<std::string>();
  EXPECT_TRUE(jpg.ends_with(".jpg")) << jpg;
  // The same bytes give the same id, although the two URLs differ.
  EXPECT_EQ(blob(url("/img/Photo.JPG")), jpg);
  // This path has no file name, so the extension comes from the Content-Type, whatever its case
  // and parameters. The first 64 characters depend on the content alone and so equal those of the
  // jpg.
  const std::string png = blob(url("/img/")).get<std::string>();
  EXPECT_EQ(png.substr(0, 64), jpg.substr(0, 64));
  EXPECT_TRUE(png.ends_with(".png"));
  auto stored = novra::caps::blob_pool_read(novra::caps::blob_pool_dir(), jpg).value();
  EXPECT_EQ(std::string(stored.begin(), stored.end()), "picture bytes");

  // The download treats a 404 as a failure, so that an error page is not stored as a blob; the
  // plain fetch would return it.
  EXPECT_EQ(error("caps_http_fetch_to_blob", {{"pluginId", "web"}, {"url", url("/gone")}}).rfind("internal: http send: ", 0), 0u);
  // A body that breaks off is the pool writer's failed read; the plain fetch names the body.
  const std::string cut = error("caps_http_fetch_to_blob", {{"pluginId", "web"}, {"url", url("/cut")}});
  EXPECT_EQ(cut.rfind("internal: blob write: io: pool_write_stream: read: ", 0), 0u) << cut;
  const std::string cut_fetch = fetch_error("web", {{"url", url("/cut")}});
  EXPECT_EQ(cut_fetch.rfind("internal: http body: ", 0), 0u) << cut_fetch;
  EXPECT_EQ(error("caps_http_fetch_to_blob", {{"pluginId", "web"}, {"url", url("/x")}, {"auth", "tok"}}).rfind("invalidArgument: bad auth: ", 0), 0u);
  // The auth is just as malformed here as in the check above, but the missing capability is
  // reported first.
  EXPECT_EQ(error("caps_http_fetch_to_blob", {{"pluginId", "one"}, {"url", url("/x")}, {"auth", "tok"}}),
            "permissionDenied: plugin 'one' did not declare the 'blob:write' capability");
  std::size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(novra::caps::blob_pool_dir()))
    if (e.is_regular_file()) ++files;
  EXPECT_EQ(files, 2u);  // the jpg and the png; nothing of the failures
}

TEST_F(WebCommands, ConcurrentRequestsShareOneRefresh) {
  // The token has 30 seconds left and is not yet expired, but that is close enough to the end for
  // a request to renew it first.
  grant("gh", kNow + 30, "refresh-1");
  // Atomic because the handler counts on the server's side while the test thread reads.
  std::atomic<int> token_posts{0};
  route_ = [&](const Request& r) {
    // Echoes the header it received, so each caller's body shows which token was sent for it.
    if (r.path() != "/token") return text_reply(200, header(r, "authorization").value_or("none"));
    ++token_posts;
    // Holds the renewal open long enough for the other callers to arrive while it is under way;
    // with an instant reply the test could pass without their ever overlapping.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    HttpReply reply = text_reply(200, R"({"access_token":"renewed","expires_in":3600,"token_type":"Bearer"})");
    reply.headers = {{"Content-Type", "application/json"}};
    return reply;
  };
  // Each thread writes only its own element, so the vector needs no lock, but it may be read only
  // after the joins.
  std::vector<std::string> bodies(4);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < bodies.size(); ++i)
    callers.emplace_back([&, i] { bodies[i] = fetch("web", {{"url", url("/api")}, {"auth", {{"oauth", "gh"}}}})["body"]; });
  for (auto& t : callers) t.join();
  EXPECT_EQ(token_posts.load(), 1);
  for (const auto& b : bodies) EXPECT_EQ(b, "Bearer renewed");
  auto posts = log_.to("/token");
  ASSERT_EQ(posts.size(), 1u);
  // The refresh token and the client id come from the bundle that grant() stored.
  EXPECT_EQ(posts[0].body, "grant_type=refresh_token&refresh_token=refresh-1&client_id=cid");
  EXPECT_EQ(header(posts[0], "content-type"), "application/x-www-form-urlencoded");
  // The renewed token must also be saved; otherwise the next request would load the old one and
  // renew again.
  EXPECT_EQ(novra::caps::oauth_bundle_load(*credentials_, "web", "gh")->access, "renewed");
}

}  // namespace
}  // namespace novra::app::webint
