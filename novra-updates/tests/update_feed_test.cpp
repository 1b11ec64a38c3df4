/*
 * Checks the text side of updating: reading a feed, filling in a feed address, and parsing and
 * ordering versions. No server is involved; feeds are literal strings handed straight to the
 * parser. The refusal tables compare whole error texts, so rewording a message in the parser means
 * changing it here too.
 */
#include "novra-updates/update_feed.hpp"

#include <gtest/gtest.h>

#include "novra-core/base64.hpp"
#include "novra-updates/version_order.hpp"

namespace novra::updates {
namespace {

// Only the opening words matter to the feed parser, which does not look into the lines after them.
constexpr const char* kSig = "untrusted comment: sig\nRUQ\ntrusted comment: t\nZ";

TEST(UpdateFeed, ReadsThisPlatformsEntry) {
  auto entry = parse_update_feed(R"({"version":"0.3.5","notes":"Fixes","pub_date":"2026-12-01T00:00:00Z",
    "platforms":{"windows-x86_64":{"url":"https://x/w.exe","signature":"w"},
                 "linux-x86_64":{"url":"https://x/l.tar.gz","signature":"untrusted comment: sig\nRUQ\ntrusted comment: t\nZ"}},
    "extra":1})");
  ASSERT_TRUE(entry) << entry.error().message;
  EXPECT_EQ(entry->version, "0.3.5");
  EXPECT_EQ(entry->notes, "Fixes");
  EXPECT_EQ(entry->pub_date, "2026-12-01T00:00:00Z");
  EXPECT_EQ(entry->url, "https://x/l.tar.gz");
  // The raw string holds a backslash and an n; JSON decoding turns them into the line breaks of
  // kSig.
  EXPECT_EQ(entry->signature, kSig);

  // The signature may travel in Base64, as release tools often write it.
  auto wrapped = parse_update_feed(R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://x/l","signature":")" +
                                   core::base64_encode(kSig) + R"("}}})");
  ASSERT_TRUE(wrapped) << wrapped.error().message;
  EXPECT_EQ(wrapped->signature, kSig);
  EXPECT_EQ(wrapped->notes, std::nullopt);
}

// Each feed is refused at the first check it fails. The last case shows the order: `notes` is a
// list and the entry for linux-x86_64 is missing too, yet the `notes` error is the one reported.
TEST(UpdateFeed, RefusesWhatItCannotUse) {
  struct Case {
    const char* feed;
    const char* error;
  } cases[] = {
      {"not json", "the feed is not valid JSON"},
      {"[]", "the feed is not a JSON object"},
      {R"({"platforms":{}})", "the feed has no `version`"},
      {R"({"version":3,"platforms":{}})", "the feed's `version` is not text"},
      {R"({"version":"1.0.0"})", "the feed has no `platforms` object"},
      {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
       "the feed has no entry for linux-x86_64"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "the feed's entry for linux-x86_64 has no `url`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u","signature":""}}})",
       "the feed's entry for linux-x86_64 has no `signature`"},
      {R"({"version":"1.0.0","notes":["x"],"platforms":{}})", "the feed's `notes` is not text"},
  };
  for (const auto& c : cases) {
    auto entry = parse_update_feed(c.feed);
    ASSERT_FALSE(entry) << c.feed;
    EXPECT_EQ(entry.error().message, c.error) << c.feed;
  }
}

TEST(UpdateFeed, AddressPlaceholdersNameThisBuild) {
  EXPECT_EQ(feed_address_for_build("https://c.example/storage/v1/object/public/downloads/updates/stable/"
                                   "{{target}}-{{arch}}/latest.json"),
            "https://c.example/storage/v1/object/public/downloads/updates/stable/linux-x86_64/latest.json");
}

TEST(VersionOrder, ComparesReleases) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // sign of a <=> b
  } cases[] = {
      {"0.3.5", "0.3.4", 1},  {"0.3.4", "0.3.4", 0},        {"0.3.3", "0.3.4", -1},     {"0.10.0", "0.9.9", 1},
      {"1.0.0", "0.99.99", 1}, {"v1.2.3", "1.2.3", 0},      {"1.2.3+build.7", "1.2.3", 0},
      {"1.0.0-rc.1", "1.0.0", -1}, {"1.0.0-rc.2", "1.0.0-rc.10", -1}, {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-1", "1.0.0-alpha", -1},
  };
  for (const auto& c : cases) {
    auto a = parse_release_version(c.a);
    auto b = parse_release_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    auto order = compare_versions(*a, *b);
    // A std::strong_ordering is not a number, so it is mapped to -1, 0 or 1 to match the table.
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order) << c.a << " vs " << c.b;
  }
  // Parsing trims nothing, so a trailing space is enough to refuse. In "-1.2.3" the dash at the
  // front makes 1, 2 and 3 pre-release parts and leaves no numbers before it.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.a.3", "1.2.3-", "1.2.3-a..b", "-1.2.3", "1.2.3 "}) {
    auto v = parse_release_version(bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_EQ(v.error().message, std::string("invalid version `") + bad + "`");
  }
}

}  // namespace
}  // namespace novra::updates
