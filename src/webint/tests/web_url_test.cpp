/*
 * Checks how an address is split into scheme, host and path, how a redirect's location is resolved
 * against the address it came from, and whether a stored credential may travel to a parsed
 * address.
 */
#include "src/webint/web_url.hpp"

#include <gtest/gtest.h>

namespace novra::app::webint {
namespace {

TEST(WebUrl, HostAsGrantsNameIt) {
  struct Case {
    std::string text;
    std::string scheme;
    std::string host;  // empty: none
    std::string path;
  };
  // The host comes out in lower case without port or user name, and IPv6 keeps its brackets.
  // Addresses such as mailto parse with an empty host, so callers must check for one.
  const std::vector<Case> cases = {
      {"https://API.Example.COM:8443/v1/x?q=1", "https", "api.example.com", "/v1/x"},
      {"http://user:pw@127.0.0.1:9/", "http", "127.0.0.1", "/"},
      {"http://[::1]:8080/a", "http", "[::1]", "/a"},
      {"mailto:someone@example.com", "mailto", "", ""},
      {"data:text/plain,hello", "data", "", ""},
  };
  for (const auto& c : cases) {
    auto url = web_url_parse(c.text);
    ASSERT_TRUE(url.has_value()) << c.text << ": " << url.error().text;
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
  }
  for (std::string bad : {"/relative/path", "relative", "", "http://"})
    EXPECT_FALSE(web_url_parse(bad).has_value()) << bad;
}

TEST(WebUrl, RedirectLocationsResolveAgainstTheHop) {
  auto base = web_url_parse("http://127.0.0.1:5/a/b?x").value();
  // The base's last segment and query are replaced: /a/b?x with c gives /a/c.
  EXPECT_EQ(web_url_resolve(base, "c").value().text, "http://127.0.0.1:5/a/c");
  EXPECT_EQ(web_url_resolve(base, "/d").value().text, "http://127.0.0.1:5/d");
  auto other = web_url_resolve(base, "https://Other.Example/e").value();
  EXPECT_EQ(other.host, "other.example");
  EXPECT_EQ(web_url_resolve(base, "//localhost:7/f").value().host, "localhost");
}

TEST(WebUrl, WhereACredentialMayGo) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"https://api.example.com/", true},  {"http://api.example.com/", false}, {"http://127.0.0.1:80/", true},
      {"http://127.9.8.7/", true},         {"http://localhost:1/", true},      {"http://app.localhost/", true},
      {"http://[::1]/", true},             {"http://127.0.0.1.example.com/", false},
      {"http://localhost.example.com/", false}, {"ftp://127.0.0.1/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(credential_transport_ok(web_url_parse(c.text).value()), c.ok) << c.text;
}

}  // namespace
}  // namespace novra::app::webint
