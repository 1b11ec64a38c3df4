#include "novra-updates/updater.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "novra-updates/tests/signed_package.hpp"
#include "testing/loopback_http_server.hpp"

namespace novra::updates {
namespace {

using novra::testing::HttpReply;
using novra::testing::HttpRequest;
using novra::testing::LoopbackHttpServer;

// A feed and its package on loopback; what each path answers is set per test.
class FakeFeed {
 public:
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
  void feed(const std::string& version, const std::string& signature, const std::string& platform = "linux-x86_64") {
    set("/updates/stable/linux-x86_64/latest.json",
        HttpReply{.headers = {{"content-type", "application/json"}},
                  .body = nlohmann_free_feed(version, signature, platform)});
  }
  std::string endpoint() const { return server_.base_url() + "/updates/stable/{{target}}-{{arch}}/latest.json"; }
  std::string package_url() const { return server_.base_url() + "/pkg/novra.tar.gz"; }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::string nlohmann_free_feed(const std::string& version, const std::string& signature, const std::string& platform) {
    std::string escaped;
    for (char c : signature) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    return R"({"version":")" + version + R"(","notes":"Release notes","pub_date":"2026-12-20T10:00:00Z","platforms":{")" +
           platform + R"(":{"url":")" + package_url() + R"(","signature":")" + escaped + R"("}}})";
  }
  std::mutex mutex_;  // guards replies_ and seen_
  std::map<std::string, HttpReply> replies_;
  std::vector<std::string> seen_;
  LoopbackHttpServer server_;
};

class UpdaterTest : public ::testing::Test {
 protected:
  Updater updater(std::string pubkey) {
    auto built = Updater::build({{feed_.endpoint()}, std::move(pubkey), "0.3.4", {}, "novra"});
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
  for (const auto& c : cases) {
    feed_.feed(c.version, "untrusted comment: x\nRUQ\ntrusted comment: t\nZ");
    auto found = u.check();
    ASSERT_TRUE(found) << c.version << ": " << found.error().message;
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
  EXPECT_EQ(u.check().error().message, "the feed's invalid version `latest`");
}

TEST_F(UpdaterTest, ABuildWithoutAKeySaysSo) {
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
    ASSERT_GT(p.chunks.size(), 1u);
    EXPECT_EQ(p.sum(), package.size());
    for (const auto& total : p.totals) EXPECT_EQ(total, package.size());
  }
  EXPECT_NE(feed_.seen().back().find("accept=application/octet-stream"), std::string::npos);
}

TEST_F(UpdaterTest, DownloadRefusesWhatDoesNotVerify) {
  Updater u = updater(packages_.public_key_base64());
  const std::string package = packages_.package("novra", "0.3.5");
  std::string tampered = package;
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
  auto unreadable = u.download({"0.3.5", "0.3.4", {}, {}, feed_.package_url(), "garbage"}, {});
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().message.starts_with("the update's signature is unreadable: "));

  feed_.set("/pkg/novra.tar.gz", novra::testing::text_reply(500, "boom"));
  Progress p;
  auto failed = u.download({"0.3.5", "0.3.4", {}, {}, feed_.package_url(), packages_.sign(package)}, p.callback());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "the server answered 500");
  EXPECT_TRUE(p.chunks.empty());
}

TEST_F(UpdaterTest, ABodyWithoutContentLengthHasNoTotal) {
  Updater u = updater(packages_.public_key_base64());
  const std::string package = packages_.package("novra", "0.3.5", 200'000);
  // Read to the end of the connection, no length announced.
  feed_.set("/pkg/novra.tar.gz",
            HttpReply{.body = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" + package,
                      .delivery = HttpReply::Delivery::raw_then_close});
  Progress p;
  auto body = u.download({"0.3.5", "0.3.4", {}, {}, feed_.package_url(), packages_.sign(package)}, p.callback());
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, package);
  ASSERT_GT(p.chunks.size(), 1u);
  EXPECT_EQ(p.sum(), package.size());
  for (const auto& total : p.totals) EXPECT_EQ(total, std::nullopt);
}

}  // namespace
}  // namespace novra::updates
