/*
 * Checks how a URL is split into scheme, host and path, how a redirect location is read against
 * the hop it came from, and which URLs may carry a credential. Each test parses literal text with
 * url_parse, then compares the result or hands it on to url_resolve or credential_transport_ok.
 * The addresses are only text: no server has to listen on them.
 */
#include "novra-net/url.hpp"

#include <gtest/gtest.h>

namespace novra::net {
namespace {

TEST(Url, HostAsGrantsNameIt) {
  struct Case {
    std::string text;
    std::string scheme;
    std::string host;  // empty: none
    std::string path;
  };
  const std::vector<Case> cases = {
      {"https://API.Example.COM:8443/v1/x?q=1", "https", "api.example.com", "/v1/x"},
      {"http://user:pw@127.0.0.1:9/", "http", "127.0.0.1", "/"},
      {"http://[::1]:8080/a", "http", "[::1]", "/a"},
      {"mailto:someone@example.com", "mailto", "", ""},
      {"data:text/plain,hello", "data", "", ""},
  };
  for (const auto& c : cases) {
    auto url = url_parse(c.text);
    // ASSERT and not EXPECT, because the lines below dereference url, which must hold a value by
    // then.
    ASSERT_TRUE(url.has_value()) << c.text << ": " << url.error().message;
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
  }
  for (std::string bad : {"/relative/path", "relative", "", "http://"})
    EXPECT_FALSE(url_parse(bad).has_value()) << bad;
  // Only the schemes the transport speaks, when asked; user information is seen.
  EXPECT_FALSE(url_parse("chip://x/y", UrlSchemes::known).has_value());
  EXPECT_TRUE(url_parse("http://user:pw@127.0.0.1:9/").value().has_user_info);
  EXPECT_FALSE(url_parse("http://127.0.0.1:9/").value().has_user_info);
}

TEST(Url, RedirectLocationsResolveAgainstTheHop) {
  auto base = url_parse("http://127.0.0.1:5/a/b?x").value();
  // The last segment and the query of the base give way: /a/b?x with "c" becomes /a/c, while "/d"
  // replaces the whole path.
  EXPECT_EQ(url_resolve(base, "c").value().text, "http://127.0.0.1:5/a/c");
  EXPECT_EQ(url_resolve(base, "/d").value().text, "http://127.0.0.1:5/d");
  auto other = url_resolve(base, "https://Other.Example/e").value();
  EXPECT_EQ(other.host, "other.example");
  // A location that starts with // takes only the scheme from the base.
  EXPECT_EQ(url_resolve(base, "//localhost:7/f").value().host, "localhost");
}

TEST(Url, WhereACredentialMayGo) {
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
  for (const auto& c : cases) EXPECT_EQ(credential_transport_ok(url_parse(c.text).value()), c.ok) << c.text;
}

}  // namespace
}  // namespace novra::net
