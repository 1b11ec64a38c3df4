/*
 * Holds the direct reader, read_state_doc_text, to the results of the strict one, read_state_doc.
 * The direct reader may decline a text for any reason, but what it does read must equal the strict
 * result. One test serialises a document with all kinds of cells and demands that it is read
 * directly; a table then runs both readers over the same texts and records which ones the direct
 * reader takes. The last test goes through parse_state_doc, where declined texts must still be
 * read or fail with the strict reader's message and place.
 */
#include "novra-stores/state_doc_text.hpp"

#include <string>

#include <gtest/gtest.h>

#include "novra-stores/state_doc.hpp"

namespace novra::stores {
namespace {
namespace json = core::json;

const std::string kHead = R"("v": 1, "deviceId": "d", "user": "u", "hlc": 3)";

std::string doc_with(const std::string& members) { return "{" + kHead + (members.empty() ? "" : ", " + members) + "}"; }
std::string asset_with(const std::string& asset) { return doc_with(R"("assets": {"k": )" + asset + "}"); }
// The value stands two levels down, inside the document and the drawovers map. So nested(125)
// reaches level 127 and is read directly, while nested(126) reaches level 128 and is declined.
std::string drawover(const std::string& value) { return doc_with(R"("drawovers": {"k": )" + value + "}"); }
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Builds the document that must be read without falling back. Many values sit at the ends of their
// types, such as 255, INT64_MIN and UINT64_MAX, where a narrower or signed conversion would change
// them.
core::StateDoc every_cell() {
  core::StateDoc d;
  d.v = 2;
  d.deviceId = "dev-\u00e9";
  // The quotes and the newline have to be escaped on writing and restored on reading.
  d.user = "Ann \"A\"\n";
  d.hlc = -5;
  core::AssetState& a = d.assets["blake3:aa"];
  a.fields.rating = core::Lww<std::uint8_t>{255, 4};
  a.fields.favorite = core::Lww<bool>{true, 4};
  a.fields.description = core::Lww<std::string>{"line\nbreak \xF0\x9F\x8C\xB3 and a tab\t", 4};
  core::SlotConfig s;
  s.set = "oak";
  s.transparent = true;
  s.emissive = true;
  // 0.1f has no exact binary form, so the digits written must lead back to the very same float for
  // the final equality to hold.
  s.emissiveStrength = 0.1f;
  s.roughness = 1.0f;
  s.normalScale = -2.5f;
  s.opacity = 0.75f;
  // An explicit false must come back as a value that is set. This setting can also be absent, and
  // the two states compare as different.
  s.flipNormalY = false;
  s.maps = std::map<std::string, std::string>{{"albedo", "a.png"}, {"normal", "n.png"}};
  s.maskSource = "alpha";
  s.alphaClip = true;
  s.alphaCutoff = 0.5f;
  s.metalness = 0.0f;
  s.aoIntensity = 3.4028235e+38f;
  s.uvTiling = 4.0f;
  s.tint = "#fff";
  a.fields.slots = core::Lww<core::SlotMap>{{{"body", s}, {"legs", core::SlotConfig{.set = "pine"}}}, 5};
  a.tags["oak"] = {true, 6};
  a.tags["wood"] = {false, INT64_MIN};
  a.thumb = core::ThumbCell{"t.png", 8, "render"};
  a.stats = core::StatsCell{{UINT64_MAX, 3, {1.5f, -0.1f, 3.4028235e+38f}}, 9};
  a.deleted = {true, INT64_MAX};
  // Indexing the map creates the entry, so the asset is present with nothing set and must not
  // vanish in the round trip.
  d.assets["blake3:bb"];  // every cell at its default
  d.aliases["old"] = {"blake3:aa", 10};
  core::VaultMaterial m{"m1", "oak", "Oak", {{"albedo", "a.png"}}, {}, "user", "gl"};
  // The gap is in the third channel, so the fourth must still be found by name and not move up.
  m.packing["orm"] = core::VaultChannelMap{"ao", "roughness", std::nullopt, "metal"};
  m.packing["plain"] = {};
  // The material is copied in at this point, so its packing has to be filled beforehand.
  d.materials["m1"] = {m, 11};
  d.materials["m2"] = {core::VaultMaterial{"m2", "k", "n", {}, {}, "scan", std::nullopt}, 12};
  // Free JSON is compared value by value. The last number is 2^64 - 1, beyond a signed 64-bit
  // integer, so it has to stay unsigned.
  d.drawovers["k"] = nlohmann::json::parse(R"([1, -0.5, "x", {"a": null, "b": [true, false]}, 18446744073709551615])");
  d.activity.push_back({"tag.add", "blake3:aa", std::string("oak"), 6, 1700000000000});
  d.activity.push_back({"bake.stats", "blake3:aa", std::nullopt, 9, -1});
  d.extra["a-extra"] = true;
  d.extra["z-extra"] = nlohmann::json::parse(R"({"a": 1, "b": [2]})");
  return d;
}

TEST(StateDocText, ReadsEveryCellAsWritten) {
  const core::StateDoc d = every_cell();
  auto text = serialize_state_doc(d);
  ASSERT_TRUE(text);
  // Called directly because parse_state_doc would fall back to the strict reader and hide a text
  // that this one declines.
  auto read = read_state_doc_text(*text);
  ASSERT_TRUE(read) << "a document as this program writes it is read straight from its text";
  EXPECT_EQ(*read, d);
}

// Whatever it reads, the strict reader reads the same; whatever the strict
// reader refuses, it leaves to it. `direct` marks texts it must read itself.
TEST(StateDocText, AgreesWithTheStrictReader) {
  // A false in the last column means declined, not invalid: a tag written as [true, 1] is good
  // input for the strict reader, while a duplicate field is refused by both. Number limits depend
  // on the target: 1e-400 is read directly as a slot's metalness, but 1e400 is declined, and so is
  // 1e39 in a bounding box, being above the largest float of about 3.4e38.
  struct Case {
    const char* name;
    std::string text;
    bool direct;
  } cases[] = {
      {"head only", doc_with(""), true},
      {"white space around", " \n\t" + doc_with("") + "\r\n ", true},
      {"members in any order", R"({"hlc": 3, "user": "u", "assets": {}, "v": 1, "deviceId": "d"})", true},
      {"escaped names and texts", R"({"\u0076": 1, "deviceId": "d\u00e9\ud83c\udf33\"\\\/\b\f\n\r\t", "user": "u", "hlc": 3})", true},
      {"unknown members of a record passed over",
       asset_with(R"({"later": {"x": [1, {"y": "z"}]}, "tags": {"a": {"on": true, "hlc": 1, "by": "me"}}})"), true},
      {"unknown top-level members kept, the last of a repeat", doc_with(R"("x": 1, "x": {"a": [2]}, "y": null)"), true},
      {"a repeated asset keeps the last", doc_with(R"("assets": {"k": {"tags": {"a": {"on": true, "hlc": 1}}}, "k": {}})"), true},
      {"a repeated asset whose first cannot be read", doc_with(R"("assets": {"k": 5, "k": {}})"), false},
      {"assets out of key order", doc_with(R"("assets": {"b": {}, "a": {}, "c": {}})"), true},
      {"null optional cells", asset_with(R"({"thumb": null, "stats": null, "fields": {"rating": null}})"), true},
      {"null in an optional slot setting", asset_with(R"({"fields": {"slots": {"v": {"s": {"set": "x", "roughness": null, "maps": null}}, "hlc": 1}}})"), true},
      {"null activity text", doc_with(R"("activity": [{"op": "o", "e": "e", "d": null, "hlc": 1, "ts": 2}])"), true},
      {"negative zero clock", R"({"v": 1, "deviceId": "d", "user": "u", "hlc": -0})", true},
      {"largest counts", asset_with(R"({"stats": {"v": {"verts": 18446744073709551615, "tris": 0, "bbox": [1, -2, 3e2]}, "hlc": 1}})"), true},
      {"integers and exponents as floats", asset_with(R"({"fields": {"slots": {"v": {"s": {"set": "x", "opacity": 1, "uvTiling": 25E-1, "metalness": 1e-400, "alphaCutoff": 18446744073709551616}}, "hlc": 1}}})"), true},
      {"number out of range", asset_with(R"({"fields": {"slots": {"v": {"s": {"set": "x", "metalness": 1e400}}, "hlc": 1}}})"), false},
      {"free value nested to the limit", drawover(nested(125)), true},
      {"free value nested past the limit", drawover(nested(126)), false},
      {"free value with a repeated name", drawover(R"({"a": 1, "a": 2})"), true},
      {"unknown member nested past the limit", asset_with("{\"x\": " + nested(200) + "}"), false},
      {"record in array form", asset_with(R"({"tags": {"a": [true, 1]}})"), false},
      {"activity in array form", doc_with(R"("activity": [["o", "e", null, 1, 2]])"), false},
      {"duplicate field", asset_with(R"({"thumb": null, "thumb": null})"), false},
      {"duplicate head field", R"({"v": 1, "v": 1, "deviceId": "d", "user": "u", "hlc": 3})", false},
      {"missing field", R"({"v": 1, "deviceId": "d", "hlc": 3})", false},
      {"missing cell field", asset_with(R"({"tags": {"a": {"on": true}}})"), false},
      {"rating out of range", asset_with(R"({"fields": {"rating": {"v": 256, "hlc": 1}}})"), false},
      {"rating as a float", asset_with(R"({"fields": {"rating": {"v": 5.0, "hlc": 1}}})"), false},
      {"clock as a float", R"({"v": 1, "deviceId": "d", "user": "u", "hlc": 1e3})", false},
      {"clock past i64", R"({"v": 1, "deviceId": "d", "user": "u", "hlc": 9223372036854775808})", false},
      {"format past u32", R"({"v": 4294967296, "deviceId": "d", "user": "u", "hlc": 3})", false},
      {"count below zero", asset_with(R"({"stats": {"v": {"verts": -1, "tris": 0, "bbox": [1, 2, 3]}, "hlc": 1}})"), false},
      {"bounding box too short", asset_with(R"({"stats": {"v": {"verts": 1, "tris": 0, "bbox": [1, 2]}, "hlc": 1}})"), false},
      {"bounding box too long", asset_with(R"({"stats": {"v": {"verts": 1, "tris": 0, "bbox": [1, 2, 3, 4]}, "hlc": 1}})"), false},
      {"bounding box not finite", asset_with(R"({"stats": {"v": {"verts": 1, "tris": 0, "bbox": [1, 2, 1e39]}, "hlc": 1}})"), false},
      {"null where a default stands", asset_with(R"({"deleted": null})"), false},
      {"null default slot setting", asset_with(R"({"fields": {"slots": {"v": {"s": {"set": "x", "emissive": null}}, "hlc": 1}}})"), false},
      {"text where a map stands", doc_with(R"("aliases": "none")"), false},
      {"document an array", R"([1, "d", "u", 3])", false},
      {"trailing comma", doc_with(R"("assets": {"k": {},}))"), false},
      {"trailing comma in a list", doc_with(R"("activity": [{"op": "o", "e": "e", "hlc": 1, "ts": 2},])"), false},
      {"missing comma", R"({"v": 1 "deviceId": "d", "user": "u", "hlc": 3})", false},
      {"trailing characters", doc_with("") + " x", false},
      {"two documents", doc_with("") + doc_with(""), false},
      {"cut short", doc_with("").substr(0, 30), false},
      {"control character in a text", R"({"v": 1, "deviceId": "d)" "\x01" R"(", "user": "u", "hlc": 3})", false},
      {"text not UTF-8", R"({"v": 1, "deviceId": "d)" "\xC0\xAF" R"(", "user": "u", "hlc": 3})", false},
      {"name not UTF-8", doc_with("\"\xFF\": 1"), false},
      {"lone surrogate", R"({"v": 1, "deviceId": "\udc00", "user": "u", "hlc": 3})", false},
      {"bad escape", R"({"v": 1, "deviceId": "\x", "user": "u", "hlc": 3})", false},
      {"leading zero", R"({"v": 01, "deviceId": "d", "user": "u", "hlc": 3})", false},
      {"bare literal cut short", drawover("tru"), false},
      {"empty text", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto direct = read_state_doc_text(c.text);
    auto strict = json::read_text(c.text, read_state_doc);
    // Checked in both directions, so a text that starts or stops being read directly shows up even
    // when the final result is the same.
    EXPECT_EQ(direct.has_value(), c.direct);
    // Nothing is asked of the strict result here, since it may be a document or an error.
    if (!direct) continue;
    if (!strict) ADD_FAILURE() << "read what the strict reader refuses: " << strict.error().text();
    else EXPECT_EQ(*direct, *strict);
  }
}

// Documents that are not read straight from the text still read, or fail
// with the strict reader's text and place.
TEST(StateDocText, OtherDocumentsGoToTheStrictReader) {
  // The array form of a tag is declined by the direct reader, as the table above shows, so this
  // result has to come from the strict one.
  auto array_form = parse_state_doc(asset_with(R"({"tags": {"a": [true, 7]}})"));
  ASSERT_TRUE(array_form) << array_form.error().text();
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(array_form->assets.at("k").tags.at("a"), (core::TagCell{true, 7}));

  auto refused = parse_state_doc("{\"v\": 1,\n \"deviceId\": \"d\",\n \"deviceId\": \"e\", \"user\": \"u\", \"hlc\": 1}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "duplicate field `deviceId` at line 3 column 11");
}

}  // namespace
}  // namespace novra::stores
