/*
 * Pins how the addresses of the program's schemes are built and how a page's address becomes the
 * caller that later rules judge. The table runs each address through caller_from_page and compares
 * the kind, origin and chip id.
 */
#include "shell/scheme_url.hpp"

#include <gtest/gtest.h>

namespace novra::shell {
namespace {

TEST(SchemeUrl, LocalhostForm) {
  EXPECT_EQ(scheme_url("novra", "index.html"), "novra://localhost/index.html");
  // A path that brings its own leading slash gains no second one, and its query is kept.
  EXPECT_EQ(scheme_url("novra-file", "/a/b?x=1"), "novra-file://localhost/a/b?x=1");
  EXPECT_EQ(scheme_url("asset", ""), "asset://localhost/");
  EXPECT_EQ(scheme_origin("novra-plugin"), "novra-plugin://localhost");
}

// Scheme and host match in any letter case, and the origin comes back in lower case. A chip is
// named by the host, or by the first path segment when the host is localhost; with neither, the
// page counts as Remote.
TEST(CallerFromPage, KindsByOrigin) {
  struct Case {
    std::string_view url;
    OriginKind kind;
    std::string_view origin, chip;
  } cases[] = {
      {"novra://localhost/index.html", OriginKind::App, "novra://localhost", ""},
      {"novra://localhost", OriginKind::App, "novra://localhost", ""},
      {"NOVRA://LOCALHOST/x", OriginKind::App, "novra://localhost", ""},
      {"novra://evil/index.html", OriginKind::Remote, "novra://evil", ""},
      {"novra-plugin://gallery/index.html", OriginKind::Chip, "novra-plugin://gallery", "gallery"},
      {"novra-plugin://localhost/gallery/ui.html?x", OriginKind::Chip, "novra-plugin://localhost", "gallery"},
      {"novra-plugin://localhost/", OriginKind::Remote, "novra-plugin://localhost", ""},
      {"https://example.com/novra://localhost/", OriginKind::Remote, "https://example.com", ""},
      {"http://user@novra:80/", OriginKind::Remote, "http://novra:80", ""},
      {"about:blank", OriginKind::Remote, "null", ""},
      {"file:///home/a/index.html", OriginKind::Remote, "null", ""},
      {"data:text/html,<p>", OriginKind::Remote, "null", ""},
  };
  for (const auto& c : cases) {
    Caller got = caller_from_page("main", c.url);
    EXPECT_EQ(got.kind, c.kind) << c.url;
    EXPECT_EQ(got.origin, c.origin) << c.url;
    EXPECT_EQ(got.chip_id, c.chip) << c.url;
    EXPECT_EQ(got.window_label, "main");
  }
}

}  // namespace
}  // namespace novra::shell
