/*
 * Pins how a state document is read from JSON, normalised and written back. Text goes through
 * parse_state_doc, which gives an error or a StateDoc; the document is then serialised, whole or
 * one asset or material at a time, and compared with exact text. The last two tests go through
 * files: load_state_doc sorts outcomes into loaded, corrupt, missing and unreadable, and
 * write_state_doc must keep the old file when the new document can't be serialised. Small builders
 * supply the required members, so that a case can spell out just the part it tests.
 */
#include "novra-stores/state_doc.hpp"

#include <string>

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"
#include "novra-stores/vault_cells.hpp"

namespace novra::stores {
namespace {
namespace json = core::json;
using testing::ScratchDir;

// The four members a document can't do without, kept without braces so that doc_with can append
// others. Cases that test these members spell out their whole text instead.
const std::string kHead = R"("v": 1, "deviceId": "d", "user": "u", "hlc": 3)";

// Empty members must add no comma, or the minimal document would be a syntax error: doc_with("")
// closes right after "hlc": 3.
std::string doc_with(const std::string& members) { return "{" + kHead + (members.empty() ? "" : ", " + members) + "}"; }
// The single asset sits under the key "k", which the tests use to fetch it back.
std::string asset_with(const std::string& asset) { return doc_with(R"("assets": {"k": )" + asset + "}"); }

TEST(StateDocRead, Refusals) {
  // Several numbers sit one step outside their range: 4294967296 is 2^32 for a u32, 256 for a u8
  // and 9223372036854775808 is 2^63 for an i64. A whole float such as 5.0 is still refused where
  // an integer is expected. The members deleted, transparent and packing refuse null although each
  // may be left out.
  struct Case {
    // An array that is too short is reported by the index of the first required element it lacks,
    // not by its size. The material ["m", "k", "n", {}] has four elements, but packing at index 4
    // takes its default, so the missing source at index 5 gives "invalid length 5".
    std::string text;
    std::string error;  // the start of the message
  } cases[] = {
      {"{}", "missing field `v`"},
      {"[1, \"d\", \"u\", 3]", "invalid type: sequence, expected struct StateDoc"},
      {R"({"v": 1, "deviceId": "d", "user": "u"})", "missing field `hlc`"},
      {R"({"v": 1, "deviceId": "d", "deviceId": "e", "user": "u", "hlc": 1})", "duplicate field `deviceId`"},
      {R"({"v": 4294967296, "deviceId": "d", "user": "u", "hlc": 1})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"v": -1, "deviceId": "d", "user": "u", "hlc": 1})", "invalid value: integer `-1`, expected u32"},
      {R"({"v": 1, "deviceId": "d", "user": "u", "hlc": 1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"v": 1, "deviceId": "d", "user": "u", "hlc": 5.0})", "invalid type: floating point `5.0`, expected i64"},
      {R"({"v": 1, "deviceId": "d", "user": 7, "hlc": 1})", "invalid type: integer `7`, expected a string"},
      {doc_with(R"("assets": [])"), "invalid type: sequence, expected a map"},
      {doc_with(R"("assets": null)"), "invalid type: null, expected a map"},
      {doc_with(R"("activity": {})"), "invalid type: map, expected a sequence"},
      {doc_with(R"("activity": [{"op": "x", "e": "k", "hlc": 1}])"), "missing field `ts`"},
      {doc_with(R"("activity": [["x", "k", null, 1]])"), "invalid length 4, expected struct ActivityEntry with 5 elements"},
      {asset_with(R"({"deleted": null})"), "invalid type: null, expected struct Lww"},
      {asset_with(R"({"fields": {"favorite": {"v": true}}})"), "missing field `hlc`"},
      {asset_with(R"({"fields": {"rating": {"v": 256, "hlc": 1}}})"), "invalid value: integer `256`, expected u8"},
      {asset_with(R"({"fields": {"rating": {"v": -1, "hlc": 1}}})"), "invalid value: integer `-1`, expected u8"},
      {asset_with(R"({"fields": {"rating": {"v": 1, "hlc": 9223372036854775808}}})"), "invalid value: integer"},
      {asset_with(R"({"fields": {"rating": {"v": 1, "hlc": 12.0}}})"), "invalid type: floating point `12.0`"},
      {asset_with(R"({"tags": {"t": [true]}})"), "invalid length 1, expected struct TagCell with 2 elements"},
      {asset_with(R"({"tags": {"t": {"on": true, "on": false, "hlc": 1}}})"), "duplicate field `on`"},
      {asset_with(R"({"fields": {"slots": {"v": {"s": {"transparent": true}}, "hlc": 1}}})"), "missing field `set`"},
      {asset_with(R"({"fields": {"slots": {"v": {"s": {"set": "a", "transparent": null}}, "hlc": 1}}})"),
       "invalid type: null, expected a boolean"},
      {asset_with(R"({"stats": {"v": {"verts": 1, "tris": 1, "bbox": [1, 2]}, "hlc": 1}})"),
       "invalid length 2, expected an array of length 3"},
      {asset_with(R"({"stats": {"v": {"verts": 1, "tris": 1, "bbox": [1, 2, 3, 4]}, "hlc": 1}})"), "invalid length 4"},
      {asset_with(R"({"stats": {"v": {"verts": -1, "tris": 1, "bbox": [1, 2, 3]}, "hlc": 1}})"), "invalid value"},
      {asset_with(R"({"stats": {"v": {"verts": 2.5, "tris": 1, "bbox": [1, 2, 3]}, "hlc": 1}})"), "invalid type"},
      {asset_with(R"({"stats": {"v": {"verts": 1, "tris": 1, "bbox": [1, 1e40, 3]}, "hlc": 1}})"),
       "invalid value: floating point"},
      {asset_with(R"([{}, {}, null, null, {"v": true}])"), "missing field `hlc`"},
      {asset_with(R"([{}, {}, null, null, {"v": true, "hlc": 1}, 1])"), "invalid length 6"},
      {doc_with(R"("materials": {"m": {"v": ["m", "k", "n", {}], "hlc": 1}})"),
       "invalid length 5, expected struct VaultMaterial with 7 elements"},
      {doc_with(R"("materials": {"m": {"v": {"id": "m", "key": "k", "name": "n", "maps": {}}, "hlc": 1}})"),
       "missing field `source`"},
      {doc_with(R"("materials": {"m": {"v": {"id": "m", "key": "k", "name": "n", "maps": {}, "source": "s", "packing": null}, "hlc": 1}})"),
       "invalid type: null, expected a map"},
      {doc_with(R"("aliases": {"a": ["b"]})"), "invalid length 1, expected struct AliasCell with 2 elements"},
      {doc_with(R"("drawovers": {"x": )" + std::string(127, '[') + std::string(127, ']') + "}"), "recursion limit exceeded"},
      {doc_with("") + " x", "trailing characters"},
  };
  // The nesting limit counts the document object and the drawovers map as well: 127 arrays make
  // 129 levels and are refused, while the 125 arrays tried after the loop make 127 and are read.
  for (const Case& c : cases) {
    auto got = parse_state_doc(c.text);
    // This has to stop the test, because error() on the next line may be called just on a failed
    // result.
    ASSERT_FALSE(got) << c.text;
    EXPECT_TRUE(got.error().message.starts_with(c.error)) << c.text << "\n  got: " << got.error().message;
  }
  // 126 nested arrays inside a member of the document's object: 128 levels with the document itself... one less reads.
  EXPECT_TRUE(parse_state_doc(doc_with(R"("drawovers": {"x": )" + std::string(125, '[') + std::string(125, ']') + "}")));
}

// The input holds the four required members and nothing else. The five collections are filled in
// as empty and still written, activity as a list and the other four as maps.
TEST(StateDocRead, EmptyDocumentWritesEveryMember) {
  auto doc = parse_state_doc(doc_with(""));
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_EQ(*serialize_state_doc(*doc),
            "{\n  \"v\": 1,\n  \"deviceId\": \"d\",\n  \"user\": \"u\",\n  \"hlc\": 3,\n  \"assets\": {},\n"
            "  \"aliases\": {},\n  \"materials\": {},\n  \"drawovers\": {},\n  \"activity\": []\n}");
}

// Reading and writing back gives exactly this text.
TEST(StateDocRead, RoundTripOfEveryCell) {
  // The text must already be in the writer's layout, or the comparison fails on form alone:
  // two-space indents, members in the writer's order, é unescaped and unknown top-level members
  // last. Floats need the shortest digits that restore the f32, so 0.1 must not come back as
  // 0.10000000149011612, and 1.0 keeps its fraction. The verts value is the largest u64, which a
  // signed or floating conversion would spoil. The second activity entry has no d, and none may
  // appear on writing.
  const std::string text = R"({
  "v": 2,
  "deviceId": "dev-é",
  "user": "Ann \"A\"",
  "hlc": -5,
  "assets": {
    "blake3:aa": {
      "fields": {
        "rating": {
          "v": 255,
          "hlc": 4
        },
        "favorite": {
          "v": true,
          "hlc": 4
        },
        "description": {
          "v": "line\nbreak",
          "hlc": 4
        },
        "slots": {
          "v": {
            "body": {
              "set": "oak",
              "transparent": false,
              "emissive": true,
              "emissiveStrength": 0.1,
              "roughness": 1.0,
              "maps": {},
              "tint": "#fff"
            }
          },
          "hlc": 5
        }
      },
      "tags": {
        "oak": {
          "on": true,
          "hlc": 6
        },
        "wood": {
          "on": false,
          "hlc": 7
        }
      },
      "thumb": {
        "v": "t.png",
        "hlc": 8,
        "source": "render"
      },
      "stats": {
        "v": {
          "verts": 18446744073709551615,
          "tris": 3,
          "bbox": [
            1.5,
            -0.1,
            3.4028235e+38
          ]
        },
        "hlc": 9
      },
      "deleted": {
        "v": false,
        "hlc": 0
      }
    }
  },
  "aliases": {
    "old": {
      "v": "blake3:aa",
      "hlc": 10
    }
  },
  "materials": {
    "m1": {
      "v": {
        "id": "m1",
        "key": "oak",
        "name": "Oak",
        "maps": {
          "albedo": "a.png"
        },
        "packing": {
          "orm": {
            "r": "ao",
            "g": "roughness"
          },
          "plain": {}
        },
        "source": "user",
        "normalConvention": "gl"
      },
      "hlc": 11
    }
  },
  "drawovers": {
    "k": [
      1,
      {
        "a": null
      }
    ]
  },
  "activity": [
    {
      "op": "tag.add",
      "e": "blake3:aa",
      "d": "oak",
      "hlc": 6,
      "ts": 1700000000000
    },
    {
      "op": "bake.stats",
      "e": "blake3:aa",
      "hlc": 9,
      "ts": -1
    }
  ],
  "a-extra": true,
  "z-extra": {
    "a": 1,
    "b": 2
  }
})";
  auto doc = parse_state_doc(text);
  ASSERT_TRUE(doc) << doc.error().text();
  // The format number is carried through as read, not reset to a default.
  EXPECT_EQ(doc->v, 2u);
  EXPECT_EQ(*serialize_state_doc(*doc), text);
}

// Input that is accepted can still come back in another form, and these cases fix that form. The
// treatment of large floats depends on the cell: an opacity of 1e40 becomes infinite and is
// written as null, while the same number inside a bbox is refused in the test above.
TEST(StateDocRead, NormalisedOnRewrite) {
  struct Case {
    // Array elements are assigned by position, so a null must hold the place of an absent member.
    // In the eight-element slot, 0.5 lands in the fourth member, emissiveStrength, and the last
    // true in the eighth, flipNormalY; the three nulls between leave their members out of the
    // output.
    std::string in, asset_out;  // the asset "k" as written back
  } cases[] = {
      // Array forms; missing trailing members default.
      {R"({"fields": [{"v": 2, "hlc": 1}], "tags": {"t": [true, 42]}})",
       R"({"fields":{"rating":{"v":2,"hlc":1}},"tags":{"t":{"on":true,"hlc":42}},"deleted":{"v":false,"hlc":0}})"},
      {R"([[null, {"v": true, "hlc": 3}]])",
       R"({"fields":{"favorite":{"v":true,"hlc":3}},"tags":{},"deleted":{"v":false,"hlc":0}})"},
      // Nulls in optional cells, unknown members dropped, the later repeated tag kept.
      {R"({"fields": {"favorite": null, "x": 1}, "thumb": null, "note": "n", "tags": {"t": {"on": true, "hlc": 1}, "t": {"on": false, "hlc": 2}}})",
       R"({"fields":{},"tags":{"t":{"on":false,"hlc":2}},"deleted":{"v":false,"hlc":0}})"},
      {R"({"fields": {"favorite": {"hlc": 5, "v": true, "x": 1}}})",
       R"({"fields":{"favorite":{"v":true,"hlc":5}},"tags":{},"deleted":{"v":false,"hlc":0}})"},
      // f32: integers read as floats, beyond the range become infinite and are written as null.
      {R"({"fields": {"slots": {"v": {"s": {"set": "a", "roughness": 1, "opacity": 1e40, "metalness": null}}, "hlc": 1}}})",
       R"({"fields":{"slots":{"v":{"s":{"set":"a","transparent":false,"emissive":false,"roughness":1.0,"opacity":null}},"hlc":1}},"tags":{},"deleted":{"v":false,"hlc":0}})"},
      {R"({"fields": {"slots": {"v": {"s": ["a"]}, "hlc": 1}}})",
       R"({"fields":{"slots":{"v":{"s":{"set":"a","transparent":false,"emissive":false}},"hlc":1}},"tags":{},"deleted":{"v":false,"hlc":0}})"},
      {R"({"fields": {"slots": {"v": {"s": ["a", true, false, 0.5, null, null, null, true]}, "hlc": 1}}})",
       R"({"fields":{"slots":{"v":{"s":{"set":"a","transparent":true,"emissive":false,"emissiveStrength":0.5,"flipNormalY":true}},"hlc":1}},"tags":{},"deleted":{"v":false,"hlc":0}})"},
  };
  for (const Case& c : cases) {
    auto doc = parse_state_doc(asset_with(c.in));
    ASSERT_TRUE(doc) << c.in << ": " << doc.error().text();
    // A writer serves one case, since finish is called on it as an rvalue and takes its result.
    // Compact style keeps the expected text on one line.
    json::Writer w(json::Style::Compact);
    write_asset_state(w, doc->assets.at("k"));
    EXPECT_EQ(*std::move(w).finish(), c.asset_out) << c.in;
  }
  // A repeated asset key keeps the later entry; a repeated extra member the later value.
  auto doc = parse_state_doc(doc_with(R"("assets": {"k": {"thumb": {"v": "1", "hlc": 1, "source": "s"}}, "k": {}}, "x": 1, "x": 2)"));
  ASSERT_TRUE(doc);
  // The later "k" replaces the earlier one whole. Merging the two would have kept the thumb.
  EXPECT_FALSE(doc->assets.at("k").thumb);
  EXPECT_EQ(doc->extra.at("x"), 2);
  // Materials: six elements read, normalConvention none; packing entry with nulls keeps only set channels.
  doc = parse_state_doc(doc_with(
      R"("materials": {"m": {"v": ["m", "k", "n", {}, {"p": {"r": null, "g": "x"}}, "s"], "hlc": 1}})"));
  ASSERT_TRUE(doc) << doc.error().text();
  json::Writer w(json::Style::Compact);
  write_vault_material(w, doc->materials.at("m").v);
  EXPECT_EQ(*std::move(w).finish(), R"({"id":"m","key":"k","name":"n","maps":{},"packing":{"p":{"g":"x"}},"source":"s"})");
  // An activity entry in array form with d null.
  doc = parse_state_doc(doc_with(R"("activity": [["op", "e", null, 1, 2]])"));
  ASSERT_TRUE(doc);
  // The null holds the third place, so that 1 and 2 still land in hlc and ts.
  EXPECT_FALSE(doc->activity.at(0).d);
}

// Damage is reported through the status alone and the file isn't touched, whereas load_settings
// moves a damaged file aside under a .corrupt name.
TEST(StateDocLoad, CorruptDocumentsStayWhereTheyAre) {
  ScratchDir dir;
  struct Case {
    std::string name, content;
    StateDocStatus status;
  } cases[] = {
      {"ok.json", doc_with(""), StateDocStatus::loaded},
      {"empty.json", "", StateDocStatus::corrupt},
      {"spaces.json", "  \n", StateDocStatus::corrupt},
      {"broken.json", "{\"v\": 1,", StateDocStatus::corrupt},
  };
  // An empty or blank file counts as corrupt, neither missing nor an empty document, so a caller
  // can tell "no file" from "a file with nothing usable in it".
  for (const Case& c : cases) {
    testing::write_file(dir / c.name, c.content);
    StateDocLoad got = load_state_doc(dir / c.name);
    EXPECT_EQ(got.status, c.status) << c.name;
    // The bytes are compared as well as the name, so a load that rewrote the file in place would
    // be caught too.
    EXPECT_EQ(testing::read_file(dir / c.name), c.content);
    EXPECT_FALSE(std::filesystem::exists(dir / (c.name + ".corrupt")));
  }
  EXPECT_EQ(load_state_doc(dir / "none.json").status, StateDocStatus::missing);
  // A folder under that name exists but can't be read as a file, which must not be taken for
  // missing or corrupt.
  std::filesystem::create_directory(dir / "folder.json");
  EXPECT_EQ(load_state_doc(dir / "folder.json").status, StateDocStatus::unreadable);
}

TEST(StateDocWrite, WritesAtomicallyAndReadsBack) {
  ScratchDir dir;
  StateDoc doc;
  doc.deviceId = "d";
  doc.user = "u";
  doc.assets["k"].tags["t"] = {true, 1};
  // The test hasn't made the "state" folder, so the write has to create it.
  ASSERT_TRUE(write_state_doc(doc, dir / "state" / "d.json"));
  StateDocLoad back = load_state_doc(dir / "state" / "d.json");
  ASSERT_TRUE(back.doc);
  // The members v and hlc were left at their defaults, so equality also shows that those are
  // written and read back.
  EXPECT_EQ(*back.doc, doc);
  StateDoc bad = doc;
  // The byte FF never occurs in UTF-8, so this text can't become JSON. The failure therefore comes
  // from serialising and not from the disk, which the error's variant type confirms below.
  bad.user = "\xFF";
  auto failed = write_state_doc(bad, dir / "state" / "d.json");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(std::holds_alternative<StoreSerializeError>(failed.error()));
  // The refused write aimed at the same path. Finding the first document there shows that the file
  // was neither truncated nor replaced.
  EXPECT_EQ(*load_state_doc(dir / "state" / "d.json").doc, doc);
}

}  // namespace
}  // namespace novra::stores
