/*
 * Pins down the JSON form of the catalog's enums, the device identity and the index entry. Literal
 * text goes through json::read_text with the reader for the type, and the checks then look at the
 * fields, the error message or the text that json::to_text gives back. The refused inputs settle
 * which stored text counts as readable. The tests share no state and touch no files.
 */
#include <string>

#include <gtest/gtest.h>

#include "novra-stores/catalog_enums.hpp"
#include "novra-stores/device_identity.hpp"
#include "novra-stores/index_entry.hpp"

namespace novra::stores {
namespace {
namespace json = core::json;

TEST(CatalogEnums, NamesAndForms) {
  EXPECT_EQ(*parse_thumb_state("ready"), ThumbState::ready);
  EXPECT_EQ(*parse_asset_kind("metahuman"), AssetKind::metahuman);
  EXPECT_EQ(*parse_hydration("pinned"), Hydration::pinned);
  auto bad = parse_thumb_state("Ready");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "unknown variant `Ready`, expected one of `ready`, `pending`, `failed`, `cloudOnly`, `shellCache`");

  // A variant reads from its bare name or from an object with that name as its one member and null
  // as the value. So {"ready": 1} fails on its value, two members fail on their number, and 3 is
  // not taken as a position in the enum.
  struct Case {
    std::string text;
    std::optional<ThumbState> value;
  } cases[] = {{R"("ready")", ThumbState::ready},        {R"({"ready": null})", ThumbState::ready},
               {R"("shellCache")", ThumbState::shellCache}, {R"("Ready")", std::nullopt},
               {R"({"ready": 1})", std::nullopt},        {R"({"ready": null, "failed": null})", std::nullopt},
               {"3", std::nullopt},                      {"null", std::nullopt}};
  for (const Case& c : cases) {
    auto got = json::read_text(c.text, read_thumb_state);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
    if (c.value) {
      EXPECT_EQ(*got, *c.value);
    }
  }
  // The cast needs the kinds to be numbered from 0 to 7 without gaps. A kind added after them is
  // covered only once the bound is raised.
  for (int i = 0; i < 8; ++i) {
    auto k = static_cast<AssetKind>(i);
    EXPECT_EQ(*parse_asset_kind(asset_kind_name(k)), k);
  }
}

TEST(DeviceIdentityRecord, ReadsAndWrites) {
  // Members may come in a different order and an unknown one is skipped. Writing restores the
  // fixed order and leaves out both "extra" and the unset displayName.
  auto id = json::read_text(R"({"hlc": -5, "fingerprint": "fp", "deviceId": "d", "extra": [1]})", read_device_identity);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(id->hlc, -5);
  EXPECT_FALSE(id->displayName);
  EXPECT_EQ(*json::to_text(*id), "{\n  \"deviceId\": \"d\",\n  \"fingerprint\": \"fp\",\n  \"hlc\": -5\n}");
  auto named = json::read_text(R"({"deviceId": "d", "fingerprint": "f", "hlc": 1, "displayName": null})", read_device_identity);
  ASSERT_TRUE(named);
  EXPECT_FALSE(named->displayName);

  // In order: a fraction, a number one past the largest signed 64-bit value, a missing member,
  // null for a required member, and a repeated member.
  const char* refused[] = {
      R"({"deviceId": "d", "fingerprint": "f", "hlc": 1.5})",
      R"({"deviceId": "d", "fingerprint": "f", "hlc": 9223372036854775808})",
      R"({"deviceId": "d", "hlc": 1})",
      R"({"deviceId": null, "fingerprint": "f", "hlc": 1})",
      R"({"deviceId": "d", "deviceId": "e", "fingerprint": "f", "hlc": 1})",
  };
  for (const char* text : refused) EXPECT_FALSE(json::read_text(text, read_device_identity)) << text;
}

TEST(IndexEntryRecord, RequiredOptionalAndEnums) {
  // The size is 2^64 - 1, which a reader going through a double would round.
  auto e = json::read_text(
      R"({"id":"i","relPath":"a.png","sizeBytes":18446744073709551615,"mtimeMs":-1,"hydration":"hydrated",
          "kind":{"model":null},"ext":"png","thumbState":"ready","width":null,"future":{"x":1}})",
      read_index_entry);
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->sizeBytes, 18446744073709551615ull);
  EXPECT_EQ(e->kind, AssetKind::model);
  EXPECT_FALSE(e->width);
  EXPECT_EQ(*json::to_text(*e),
            "{\n  \"id\": \"i\",\n  \"relPath\": \"a.png\",\n  \"sizeBytes\": 18446744073709551615,\n  \"mtimeMs\": -1,\n"
            "  \"hydration\": \"hydrated\",\n  \"kind\": \"model\",\n  \"ext\": \"png\",\n  \"thumbState\": \"ready\"\n}");

  // The on-disk name of a file that is not NFC UTF-8 goes back and forth as
  // its bytes, and the inode as the full 64-bit number.
  IndexEntry raw = *e;
  raw.relPathBytes = std::vector<std::uint8_t>{0xe9, '.', 'p', 'n', 'g'};
  raw.inode = 18446744073709551615ull;
  auto again = json::read_text(*json::to_text(raw), read_index_entry);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, raw);
  EXPECT_TRUE(json::to_text(raw)->ends_with("\"inode\": 18446744073709551615\n}"));

  // The array form goes by position. Seven values stop just before thumbState, the eighth member,
  // which is required.
  auto shortened = json::read_text(R"(["i","a.png",1,2,"pinned","image","png"])", read_index_entry);
  ASSERT_FALSE(shortened);
  EXPECT_EQ(shortened.error().message, "invalid length 7, expected struct IndexEntry with 24 elements");
  EXPECT_FALSE(json::read_text(R"({"id":"i","relPath":"a","sizeBytes":1,"mtimeMs":2,"hydration":"hydrated",
                                   "kind":"sculpt","ext":"x","thumbState":"ready"})",
                               read_index_entry));
  // 256 is one more than channels can hold; it must be refused, not wrapped to 0.
  EXPECT_FALSE(json::read_text(R"({"id":"i","relPath":"a","sizeBytes":1,"mtimeMs":2,"hydration":"hydrated",
                                   "kind":"image","ext":"x","thumbState":"ready","channels":256})",
                               read_index_entry));
}

}  // namespace
}  // namespace novra::stores
