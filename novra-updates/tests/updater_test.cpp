/*
 * Runs the updater against servers on loopback: a test sets what the feed and package paths
 * answer, builds an Updater, usually one that trusts the server's throw-away certificate, then
 * calls check or download and looks at the result. Packages and signatures come from one helper
 * per test, so a signature fits the key the updater was built with unless a case asks for another
 * key. Requests that reach the HTTPS server are recorded, which lets tests assert what was sent,
 * or that nothing was. Installing is not exercised here.
 */
#include "novra-updates/updater.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "novra-updates/tests/signed_package.hpp"
#include "testing/loopback_http_server.hpp"
#include "testing/loopback_https_server.hpp"

namespace novra::updates {
namespace {

using novra::testing::HttpReply;
using novra::testing::HttpRequest;
using novra::testing::LoopbackHttpServer;
using novra::testing::LoopbackHttpsServer;

// A feed and its package on loopback over HTTPS; what each path answers is set per test.
class FakeFeed {
 public:
  // The handler may run on the server's own thread while the test changes replies, hence the lock.
  // A request is recorded before its reply is looked up, so one that ends in 404 shows up in
  // seen() too.
  FakeFeed()
      : server_([this](const HttpRequest& r) {
          std::lock_guard lock(mutex_);
          seen_.push_back(r.method + " " + r.target + " accept=" + (r.headers.count("accept") ? r.headers.at("accept") : ""));
          if (auto it = replies_.find(std::string(r.path())); it != replies_.end()) return it->second;
          return novra::testing::text_reply(404, "not here");
        }) {}
  void set(const std::string& path, HttpReply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }
  // The path is fixed to this build's, while `platform` only names the entry inside. Passing
  // "windows-x86_64" therefore gives a feed that is found but has nothing for this build.
  void feed(const std::string& version, const std::string& signature, const std::string& platform = "linux-x86_64") {
    set("/updates/stable/linux-x86_64/latest.json",
        HttpReply{.headers = {{"content-type", "application/json"}},
                  .body = nlohmann_free_feed(version, signature, platform)});
  }
  std::string endpoint() const { return server_.base_url() + "/updates/stable/{{target}}-{{arch}}/latest.json"; }
  std::string url(const std::string& path) const { return server_.url(path); }
  std::string ca_file() const { return server_.ca_file().string(); }
  std::string package_url() const { return server_.base_url() + "/pkg/novra.tar.gz"; }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::string nlohmann_free_feed(const std::string& version, const std::string& signature, const std::string& platform) {
    std::string escaped;
    // A raw line break is not allowed inside a JSON string, so it becomes a backslash and an n.
    // Quotes and backslashes are not escaped; signatures passed in must have none.
    for (char c : signature) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    return R"({"version":")" + version + R"(","notes":"Release notes","pub_date":"2026-12-20T10:00:00Z","platforms":{")" +
           platform + R"(":{"url":")" + package_url() + R"(","signature":")" + escaped + R"("}}})";
  }
  std::mutex mutex_;  // guards replies_ and seen_
  std::map<std::string, HttpReply> replies_;
  std::vector<std::string> seen_;
  // Declared last, so it is built after the mutex, replies and list its handler uses, and
  // destroyed before them.
  LoopbackHttpsServer server_;
};

class UpdaterTest : public ::testing::Test {
 protected:
  Updater updater(std::string pubkey) { return updater_trusting(std::move(pubkey), feed_.ca_file()); }
  Updater updater_trusting(std::string pubkey, std::string ca_file) {
    auto built = Updater::build({{feed_.endpoint()}, std::move(pubkey), "0.3.4", {}, "novra", std::move(ca_file)});
    // ASSERT_TRUE cannot be used here, as it returns void and this function returns an Updater.
    EXPECT_TRUE(built) << built.error().message;
    return std::move(*built);
  }
  testing::SignedPackages packages_;
  FakeFeed feed_;
};

TEST_F(UpdaterTest, CheckOffersOnlyNewerVersions) {
  Updater u = updater(packages_.public_key_base64());
  struct Case {
    std::string version;
    bool offered;
  } cases[] = {{"0.3.5", true}, {"1.0.0", true}, {"0.3.4", false}, {"0.3.3", false}, {"0.3.4-rc.1", false}};
  // One updater serves all the cases: check fetches the feed anew on each call, so a changed reply
  // is seen at once.
  for (const auto& c : cases) {
    feed_.feed(c.version, "untrusted comment: x\nRUQ\ntrusted comment: t\nZ");
    auto found = u.check();
    ASSERT_TRUE(found) << c.version << ": " << found.error().message;
    // A version that is not newer is a success holding nothing, not an error. 0.3.4-rc.1 falls
    // here since a pre-release sorts before 0.3.4.
    ASSERT_EQ(found->has_value(), c.offered) << c.version;
    if (!c.offered) continue;
    EXPECT_EQ((*found)->version, c.version);
    EXPECT_EQ((*found)->current_version, "0.3.4");
    EXPECT_EQ((*found)->notes, "Release notes");
    EXPECT_EQ((*found)->url, feed_.package_url());
  }
  EXPECT_EQ(feed_.seen().front(), "GET /updates/stable/linux-x86_64/latest.json accept=application/json");
}

TEST_F(UpdaterTest, CheckFailuresSayWhy) {
  Updater u = updater(packages_.public_key_base64());
  feed_.feed("0.3.5", "s", "windows-x86_64");
  EXPECT_EQ(u.check().error().message, "the feed has no entry for linux-x86_64");
  feed_.set("/updates/stable/linux-x86_64/latest.json", novra::testing::text_reply(500, "boom"));
  auto failed = u.check();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("the server answered 500"), std::string::npos) << failed.error().message;
  feed_.feed("latest", "s");
  // The version parser's own text is put after "the feed's " to make one sentence.
  EXPECT_EQ(u.check().error().message, "the feed's invalid version `latest`");
}

TEST_F(UpdaterTest, ABuildWithoutAKeySaysSo) {
  // A key of only white space counts as no key, because build trims before testing for empty.
  for (const char* key : {"", "  \n"}) {
    auto built = Updater::build({{feed_.endpoint()}, key, "0.3.4", {}, "novra"});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, kNoUpdateKey);
  }
  auto bad = Updater::build({{feed_.endpoint()}, "not a key", "0.3.4", {}, "novra"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("the update key is invalid: ")) << bad.error().message;
  // The key file's text is taken as well as its Base64 form.
  EXPECT_TRUE(Updater::build({{feed_.endpoint()}, packages_.public_key_text(), "0.3.4", {}, "novra"}));
}

struct Progress {
  std::vector<std::size_t> chunks;
  std::vector<std::optional<std::uint64_t>> totals;
  // The callback holds a pointer to this object, so the Progress must stay alive and in place
  // until the transfer is over. Sizes and totals are pushed together, one of each per call.
  ChunkCallback callback() {
    return [this](std::size_t n, std::optional<std::uint64_t> total) {
      chunks.push_back(n);
      totals.push_back(total);
    };
  }
  std::size_t sum() const {
    std::size_t s = 0;
    for (auto n : chunks) s += n;
    return s;
  }
};

TEST_F(UpdaterTest, DownloadVerifiesBothSignatureForms) {
  Updater u = updater(packages_.public_key_base64());
  const std::string package = packages_.package("novra", "0.3.5", 300'000);
  feed_.set("/pkg/novra.tar.gz", HttpReply{.headers = {{"content-type", "application/octet-stream"}}, .body = package});
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    Update update{"0.3.5", "0.3.4", {}, {}, feed_.package_url(), packages_.sign(package, legacy)};
    Progress p;
    auto body = u.download(update, p.callback());
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, package);
    // More than one chunk is needed for the sum below to show that the callback gets each chunk's
    // own size, not a running count.
    ASSERT_GT(p.chunks.size(), 1u);
    EXPECT_EQ(p.sum(), package.size());
    // An optional without a value is not equal to any number, so this also requires that a total
    // was given.
    for (const auto& total : p.totals) EXPECT_EQ(total, package.size());
  }
  EXPECT_NE(feed_.seen().back().find("accept=application/octet-stream"), std::string::npos);
}

TEST_F(UpdaterTest, DownloadRefusesWhatDoesNotVerify) {
  Updater u = updater(packages_.public_key_base64());
  const std::string package = packages_.package("novra", "0.3.5");
  std::string tampered = package;
  // Flips one bit in the middle and keeps the length, so only the signature check can notice.
  tampered[tampered.size() / 2] ^= 1;
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
  } cases[] = {
      {"tampered body", tampered, packages_.sign(package)},
      {"another key", package, packages_.sign(package, false, true)},
      {"another key, legacy", package, packages_.sign(package, true, true)},
  };
  for (const auto& c : cases) {
    feed_.set("/pkg/novra.tar.gz", HttpReply{.body = c.served});
    auto body = u.download({"0.3.5", "0.3.4", {}, {}, feed_.package_url(), c.signature}, {});
    ASSERT_FALSE(body) << c.name;
    EXPECT_EQ(body.error().message, "the signature does not match the package (or was not made with this build's key)")
        << c.name;
  }
  // The signature is parsed before the request, so the reply still set from the loop plays no
  // part.
  auto unreadable = u.download({"0.3.5", "0.3.4", {}, {}, feed_.package_url(), "garbage"}, {});
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message.starts_with("the update's signature is unreadable: "));

  feed_.set("/pkg/novra.tar.gz", novra::testing::text_reply(500, "boom"));
  Progress p;
  auto failed = u.download({"0.3.5", "0.3.4", {}, {}, feed_.package_url(), packages_.sign(package)}, p.callback());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "the server answered 500");
  // The body of an error reply must not be counted as package bytes.
  EXPECT_TRUE(p.chunks.empty());
}

TEST_F(UpdaterTest, ABodyWithoutContentLengthHasNoTotal) {
  Updater u = updater(packages_.public_key_base64());
  const std::string package = packages_.package("novra", "0.3.5", 200'000);
  // Read to the end of the connection, no length announced.
  feed_.set("/pkg/novra.tar.gz", novra::testing::unframed_reply(200, package));
  Progress p;
  auto body = u.download({"0.3.5", "0.3.4", {}, {}, feed_.package_url(), packages_.sign(package)}, p.callback());
  // With no announced length, a body cut short would show up as a failed signature, so success
  // here also means it is complete.
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, package);
  ASSERT_GT(p.chunks.size(), 1u);
  EXPECT_EQ(p.sum(), package.size());
  for (const auto& total : p.totals) EXPECT_EQ(total, std::nullopt);
}

TEST_F(UpdaterTest, AServerWhoseCertificateIsNotTrustedIsRefused) {
  feed_.feed("0.3.5", "s");
  const std::string package = packages_.package("novra", "0.3.5");
  feed_.set("/pkg/novra.tar.gz", HttpReply{.body = package});
  // The system's trust store does not know the throw-away certificate.
  Updater u = updater_trusting(packages_.public_key_base64(), "");
  auto checked = u.check();
  ASSERT_FALSE(checked);
  // check puts the feed's address in front of the transport error; download below passes the same
  // kind of error on bare.
  EXPECT_TRUE(checked.error().message.starts_with("cannot read the feed " +
                                                  feed_.url("/updates/stable/linux-x86_64/latest.json") +
                                                  ": the server's certificate is not trusted: "))
      << checked.error().message;
  auto fetched = u.download({"0.3.5", "0.3.4", {}, {}, feed_.package_url(), packages_.sign(package)}, {});
  ASSERT_FALSE(fetched);
  EXPECT_TRUE(fetched.error().message.starts_with("the server's certificate is not trusted: ")) << fetched.error().message;

  // A CA file that is not there says which one.
  const std::string missing = (packages_.dir() / "no-such-ca.pem").string();
  // Building succeeds with a CA path that does not exist; the file is first needed by the request,
  // and the error surfaces there.
  auto unusable = updater_trusting(packages_.public_key_base64(), missing).check();
  ASSERT_FALSE(unusable);
  EXPECT_NE(unusable.error().message.find("cannot use the CA file " + missing + ": "), std::string::npos)
      << unusable.error().message;
  // Requests are recorded by the handler, which runs only after TLS is set up, so an empty list
  // covers all three calls above.
  EXPECT_TRUE(feed_.seen().empty()) << "no request got past the handshake";
}

TEST_F(UpdaterTest, RedirectsStayOnHttpsOnceThere) {
  Updater u = updater(packages_.public_key_base64());
  const std::string package = packages_.package("novra", "0.3.5");
  const std::string signature = packages_.sign(package);
  std::atomic<int> plain_hits{0};
  // This server hands out the genuine package, so a redirect wrongly followed would pass the
  // signature check and the download would succeed. Only the refusal itself can make the refused
  // cases pass. The handler captures locals by reference, so they are declared before it.
  LoopbackHttpServer plain([&](const HttpRequest&) {
    ++plain_hits;
    return HttpReply{.body = package};
  });
  feed_.set("/pkg/novra.tar.gz", HttpReply{.body = package});
  // The rule looks at the scheme, not the host: the last case leads to the same plain server by
  // the name localhost.
  struct Case {
    const char* name;
    std::string location;
    bool followed;
  } cases[] = {
      {"https to https", feed_.package_url(), true},
      {"https to http", plain.base_url() + "/pkg/novra.tar.gz", false},
      {"https to http by another name", plain.url("localhost", "/pkg/novra.tar.gz"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feed_.set("/moved", novra::testing::redirect_reply(302, c.location));
    auto body = u.download({"0.3.5", "0.3.4", {}, {}, feed_.url("/moved"), signature}, {});
    if (c.followed) {
      ASSERT_TRUE(body) << body.error().message;
      EXPECT_EQ(*body, package);
      continue;
    }
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().message, "refused the redirect to " + c.location + ": a transfer begun over https stays on https");
  }
  // Checking the counter as well shows that the redirect is refused before the plain server is
  // asked.
  EXPECT_EQ(plain_hits, 0);

  // A plain address may still be redirected to either.
  LoopbackHttpServer plain_redirect([&](const HttpRequest&) { return novra::testing::redirect_reply(302, feed_.package_url()); });
  auto upgraded = u.download({"0.3.5", "0.3.4", {}, {}, plain_redirect.base_url() + "/pkg", signature}, {});
  ASSERT_TRUE(upgraded) << upgraded.error().message;
  EXPECT_EQ(*upgraded, package);

  // The same holds for the feed itself.
  feed_.set("/updates/stable/linux-x86_64/latest.json", novra::testing::redirect_reply(301, plain.base_url() + "/feed.json"));
  // check and download both go through http_fetch, so the redirect rule is expected of each.
  auto checked = u.check();
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().message.find("refused the redirect to " + plain.base_url() + "/feed.json"), std::string::npos)
      << checked.error().message;
  EXPECT_EQ(plain_hits, 0);
}

}  // namespace
}  // namespace novra::updates
