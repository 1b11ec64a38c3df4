/*
 * Runs HttpClient against a loopback server with fixed answers, and against a local file, to check
 * redirects, the trimming of header values and the limit on URL schemes.
 */
#include "novra-net/http_client.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/loopback_http_server.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::net {
namespace {

testing::HttpReply answer(const testing::HttpRequest& req) {
  // The redirect names only a path, so the client has to resolve it against the address it asked.
  if (req.target == "/moved") return testing::redirect_reply(302, "/landing?x=1");
  if (req.target == "/landing?x=1") return testing::text_reply(200, "landed");
  if (req.target == "/padded") {
    testing::HttpReply r = testing::text_reply(200, "ok");
    r.headers.emplace_back("X-Padded", "value \t");
    return r;
  }
  return testing::text_reply(404, "no such page");
}

TEST(NetHttpClient, RedirectsAreFollowedOrHandedBackResolved) {
  testing::LoopbackHttpServer server(answer);
  HttpClient client(HttpClientConfig{});
  // When the redirect is followed, no redirect_url remains. When it is not, the caller gets the
  // 302 itself and the target as a full URL, ready for a request of its own.
  struct Case {
    bool follow;
    long status;
    std::string body;
    std::optional<std::string> redirect_url;
  } cases[] = {
      {true, 200, "landed", std::nullopt},
      {false, 302, "", server.base_url() + "/landing?x=1"},
  };
  for (const Case& c : cases) {
    auto r = client.send(HttpRequest{.url = server.base_url() + "/moved", .follow_redirects = c.follow});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, c.status) << c.follow;
    EXPECT_EQ(r->body, c.body) << c.follow;
    EXPECT_EQ(r->redirect_url, c.redirect_url) << c.follow;
  }
}

TEST(NetHttpClient, HeaderValuesLoseTheBlanksAroundThem) {
  testing::LoopbackHttpServer server(answer);
  auto r = HttpClient(HttpClientConfig{}).send(HttpRequest{.url = server.base_url() + "/padded"});
  ASSERT_TRUE(r) << r.error().message;
  // The header is found although the server spelled it "X-Padded", so the lookup ignores case.
  EXPECT_EQ(r->header("x-padded"), "value");
}

TEST(NetHttpClient, ProtocolsLimitTheSchemesAClientReaches) {
  testing::ScratchDir dir;
  const std::filesystem::path file = dir / "local.txt";
  std::ofstream(file) << "local bytes";
  const std::string url = "file://" + file.string();

  // The same URL first succeeds without a limit, which shows that the later failure comes from the
  // protocol list and not from the file.
  auto open = HttpClient(HttpClientConfig{}).send(HttpRequest{.url = url});
  ASSERT_TRUE(open) << open.error().message;
  EXPECT_EQ(open->body, "local bytes");

  HttpClientConfig web_only;
  web_only.protocols = "http,https";
  auto refused = HttpClient(web_only).send(HttpRequest{.url = url});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpErrorKind::other);
}

}  // namespace
}  // namespace novra::net
