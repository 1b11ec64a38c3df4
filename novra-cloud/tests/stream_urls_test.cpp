// Stream URLs: the ranges a media element asks for, the media type a ticket
// is served as, and the "novra-file" answers for tickets of files stored in
// the fake backend, on a clock the test moves.
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "platform/clock.hpp"
#include "platform/sha256.hpp"
#include "novra-cloud/stream_urls.hpp"
#include "novra-cloud/tests/cloud_fixture.hpp"

namespace novra::cloud {
namespace {

constexpr std::string_view kOrg = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(StreamRange, WhatEachRangeHeaderIsAnsweredWith) {
  struct Case {
    std::optional<std::string> header;
    std::uint64_t size;
    StreamRange want;
  };
  const Case cases[] = {
      {"bytes=0-", 20 * kMiB, {206, 0, 8 * kMiB - 1}},
      {std::nullopt, 20 * kMiB, {206, 0, 8 * kMiB - 1}},
      {std::nullopt, 5 * kMiB, {200, 0, 5 * kMiB - 1}},
      {"bytes=-500", 300, {206, 0, 299}},
      {"bytes=-100", 300, {206, 200, 299}},
      {"bytes=10-19", 300, {206, 10, 19}},
      {"bytes=10-9999", 300, {206, 10, 299}},
      {"  bytes=+5-+6 ", 300, {206, 5, 6}},
      {"bytes=1000-", 1000, {416, 0, 0}},
      {"bytes=-0", 1000, {416, 0, 0}},
      {"bytes=1-3, 7-9", 1000, {206, 1, 3}},
      {"bytes=5-4", 1000, {200, 0, 999}},
      {"bytes=a-4", 1000, {200, 0, 999}},
      {"items=0-4", 1000, {200, 0, 999}},
      {"Bytes=0-4", 1000, {200, 0, 999}},
      {"bytes=0-4\x01", 1000, {200, 0, 999}},
      {"bytes=4", 1000, {200, 0, 999}},
      {"bytes=-", 1000, {200, 0, 999}},
      {"bytes=99999999999999999999-", 1000, {200, 0, 999}},
      {"bytes=0-", 0, {200, 0, 0}},
      {"bytes=0-", 9 * kMiB, {206, 0, 8 * kMiB - 1}},
      {std::nullopt, 8 * kMiB, {200, 0, 8 * kMiB - 1}},
  };
  for (const Case& c : cases) {
    auto got = stream_range(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, c.size);
    EXPECT_EQ(std::tie(got.status, got.first, got.last), std::tie(c.want.status, c.want.first, c.want.last))
        << c.header.value_or("(none)") << " of " << c.size;
  }
  // Without a cap (the loopback server streams in pieces) a range reaches the end, whatever its start.
  const std::uint64_t uncapped = std::numeric_limits<std::uint64_t>::max();
  const Case whole[] = {
      {"bytes=12900615-", 12900847, {206, 12900615, 12900846}},
      {std::nullopt, 20 * kMiB, {200, 0, 20 * kMiB - 1}},
      {"bytes=-5", 20 * kMiB, {206, 20 * kMiB - 5, 20 * kMiB - 1}},
  };
  for (const Case& c : whole) {
    auto got = stream_range(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, c.size, uncapped);
    EXPECT_EQ(std::tie(got.status, got.first, got.last), std::tie(c.want.status, c.want.first, c.want.last))
        << c.header.value_or("(none)") << " of " << c.size;
  }
}

TEST(StreamMime, NormalisedOrOctetStream) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Video/MP4 \t", "video/mp4"},
      {"video/mp4; codecs=avc1", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"video", "application/octet-stream"},
      {"video/", "application/octet-stream"},
      {"/mp4", "application/octet-stream"},
      {"a/b/c", "application/octet-stream"},
      {"vidéo/mp4", "application/octet-stream"},
      {"image/svg+xml", "image/svg+xml"},
      {"x/" + std::string(101, 'a'), "application/octet-stream"},
      {"x/" + std::string(100, 'a'), "x/" + std::string(100, 'a')},
  };
  for (const auto& [given, want] : cases) EXPECT_EQ(stream_mime(given), want) << given;
}

TEST(StreamToken, RandomVersionFourInSimpleForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string t = new_stream_token();
    ASSERT_EQ(t.size(), 32u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    EXPECT_EQ(t[12], '4') << t;
    EXPECT_NE(std::string("89ab").find(t[16]), std::string::npos) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 64u);
}

class StreamUrls : public testing::CloudFixture {
 protected:
  StreamUrls() {
    CloudHooks h = hooks();
    h.clock = &clock;
    cloud = std::make_shared<CloudContext>(store, h);
    sign_in();
    std::string user = fake.user_id_for("ada@example.com").value_or("");
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    hash = platform::sha256_hex(bytes);
    path = fmt::format("{}/lib/{}/{}", kOrg, user, hash);
    fake.put_object("plugin-files", path, bytes);
  }

  std::string url(std::string mime = "Video/WebM") {
    auto made = cloud_file_stream_url(*cloud, {std::string(kOrg), "plugin-files", path, hash, bytes.size(), mime});
    EXPECT_TRUE(made) << made.error().message;
    return made.value_or("");
  }
  StreamAnswer fetch(const std::string& u, std::optional<std::string> range = std::nullopt,
                              std::string method = "GET") {
    StreamRequest r;
    r.url = u;
    r.method = std::move(method);
    if (range) r.headers.push_back({"range", *range});
    return stream_protocol_fetch(*cloud, r);
  }
  static std::string text(const StreamAnswer& r) { return std::string(r.body.begin(), r.body.end()); }
  static std::vector<std::string> header_names(const StreamAnswer& r) {
    std::vector<std::string> out;
    for (const auto& h : r.headers) out.push_back(h.name + ": " + h.value);
    return out;
  }

  platform::ManualClock clock;
  std::string bytes = std::string(300000, '\0');
  std::string hash;
  std::string path;
};

TEST_F(StreamUrls, RangesAreServedFromTheStore) {
  std::string u = url();
  ASSERT_TRUE(u.starts_with("novra-file://localhost/")) << u;
  auto part = fetch(u, "bytes=1000-1999");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.content_type, "video/webm");
  EXPECT_EQ(header_names(part), (std::vector<std::string>{"content-length: 1000", "accept-ranges: bytes",
                                                          "cache-control: no-store",
                                                          "content-range: bytes 1000-1999/300000"}));
  EXPECT_TRUE(text(part) == bytes.substr(1000, 1000));
  // The store was asked for exactly that range, with the session's token that the page never sees.
  auto requests = fake.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().headers["range"], "bytes=1000-1999");
  for (const auto& h : part.headers) EXPECT_EQ(h.value.find("Bearer"), std::string::npos);

  auto whole = fetch(u);
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(text(whole) == bytes);
  EXPECT_EQ(header_names(whole).size(), 3u);

  fake.clear_requests();
  auto head = fetch(u, "bytes=-10", "HEAD");
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(header_names(head), (std::vector<std::string>{"content-length: 10", "accept-ranges: bytes",
                                                          "cache-control: no-store",
                                                          "content-range: bytes 299990-299999/300000"}));
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(fake.requests().size(), 0u);

  auto beyond = fetch(u, "bytes=300000-");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(header_names(beyond), (std::vector<std::string>{"content-range: bytes */300000"}));
  EXPECT_EQ(fetch(u, std::nullopt, "POST").status, 405);

  // Leading slashes are dropped; anything after the token is another name.
  std::string token = u.substr(std::string("novra-file://localhost/").size());
  EXPECT_EQ(fetch("novra-file://localhost///" + token + "?t=1", "bytes=0-0").status, 206);
  EXPECT_EQ(fetch("novra-file://localhost/" + token + "/", "bytes=0-0").status, 404);
  EXPECT_EQ(fetch("novra-file://localhost/" + std::string(32, '0')).status, 404);

  // A store that fails the read answers 502 and says so in the log.
  fake.add_fault(novra::testing::Fault{"GET", "/storage/v1/object/authenticated/", 1,
                                       novra::testing::FaultKind::status, 500, R"({"message":"down"})", {}});
  auto failed = fetch(u, "bytes=0-9");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(header_names(failed), (std::vector<std::string>{"cache-control: no-store"}));
  ASSERT_FALSE(warnings.empty());
  EXPECT_TRUE(warnings.back().starts_with("cloud.files: stream range refused: storage:500")) << warnings.back();
}

TEST_F(StreamUrls, TicketsEndAfterTenMinutesAndAtSignOut) {
  std::string first = url();
  clock.advance(std::chrono::seconds(599));
  EXPECT_EQ(fetch(first, "bytes=0-0").status, 206);
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(fetch(first, "bytes=0-0").status, 404);
  EXPECT_EQ(cloud->streams().lock().tickets.size(), 1u);  // left until the next URL is made
  std::string second = url();
  EXPECT_EQ(cloud->streams().lock().tickets.size(), 1u);
  EXPECT_NE(second, first);
  EXPECT_EQ(fetch(second, "bytes=0-0").status, 206);
  ASSERT_TRUE(cloud->store(std::nullopt));
  EXPECT_EQ(fetch(second, "bytes=0-0").status, 404);
}

TEST_F(StreamUrls, BadReferencesRegisterNothing) {
  struct Case {
    std::string bucket, path, sha256;
    std::uint64_t size;
    std::string message;
  };
  const Case cases[] = {
      {"avatars", path, hash, 10, "cloud: not a file bucket"},
      {"plugin-files", path, std::string(64, 'a'), 10, "file path does not match its hash"},
      {"plugin-files", path, hash, 2147483649ull, "bad file size"},
      {"plugin-files", "../" + path, hash, 10, "bad file path"},
  };
  for (const Case& c : cases) {
    auto made = cloud_file_stream_url(*cloud, {std::string(kOrg), c.bucket, c.path, c.sha256, c.size, ""});
    ASSERT_FALSE(made) << c.message;
    EXPECT_EQ(made.error(), core::api_error_invalid_argument(c.message));
  }
  EXPECT_TRUE(cloud->streams().lock().tickets.empty());
}

}  // namespace
}  // namespace novra::cloud
