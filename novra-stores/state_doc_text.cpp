/*
 * Reads a state document in one forward pass over its text, filling the records as it goes. The
 * read_value overloads call one another by the type of the member being filled, from StateDoc down
 * to numbers and strings, and all advance the same Cursor. Objects with fixed fields go through
 * read_record, which turns member names into field indexes and checks that the required ones came.
 * A false from any reader ends the whole read and the half-filled document is dropped, so no
 * reader has to undo what it stored.
 */
#include "novra-stores/state_doc_text.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-core/json_cursor.hpp"

namespace novra::stores {
namespace {

namespace json = core::json;
using core::ActivityEntry;
using core::AliasCell;
using core::AssetFields;
using core::AssetState;
using core::Lww;
using core::MaterialCell;
using core::SlotConfig;
using core::SlotMap;
using core::StateDoc;
using core::StatsCell;
using core::TagCell;
using core::ThumbCell;
using core::VaultBakedStats;
using core::VaultChannelMap;
using core::VaultMaterial;
using json::Cursor;
using json::Number;

// One reader for each type a state document holds; declared first, since
// the readers of maps and records call the readers of what they contain.
bool read_value(Cursor& c, std::int64_t& out);
// The templates below find only the overloads declared before them: lookup by argument type
// searches the namespaces of Cursor and of the records, not this one. A reader for a new type
// therefore needs its declaration in this list.
bool read_value(Cursor& c, std::uint32_t& out);
bool read_value(Cursor& c, std::uint8_t& out);
bool read_value(Cursor& c, std::uint64_t& out);
bool read_value(Cursor& c, float& out);
bool read_value(Cursor& c, bool& out);
bool read_value(Cursor& c, std::string& out);
bool read_value(Cursor& c, nlohmann::json& out);
template <typename T>
bool read_value(Cursor& c, std::optional<T>& out);
template <typename T>
bool read_value(Cursor& c, std::map<std::string, T>& out);
template <typename T>
bool read_value(Cursor& c, Lww<T>& out);
bool read_value(Cursor& c, TagCell& out);
bool read_value(Cursor& c, ThumbCell& out);
bool read_value(Cursor& c, VaultBakedStats& out);
bool read_value(Cursor& c, StatsCell& out);
bool read_value(Cursor& c, AliasCell& out);
bool read_value(Cursor& c, VaultChannelMap& out);
bool read_value(Cursor& c, VaultMaterial& out);
bool read_value(Cursor& c, MaterialCell& out);
bool read_value(Cursor& c, SlotConfig& out);
bool read_value(Cursor& c, AssetFields& out);
bool read_value(Cursor& c, AssetState& out);
bool read_value(Cursor& c, ActivityEntry& out);
bool read_value(Cursor& c, std::vector<ActivityEntry>& out);
bool read_value(Cursor& c, StateDoc& out);

// Numbers are taken as the strict readers take them: an integer type only
// from an integer within its range, a float from any number by way of double.
bool read_int(Cursor& c, std::int64_t min, std::int64_t max, std::int64_t& out) {
  Number n;
  // Both ends of the range are allowed: for std::uint8_t, 255 passes while 256 and -1 are refused.
  // `out` is set only on success.
  if (!c.number(n) || n.kind != Number::Kind::Int || n.i < min || n.i > max) return false;
  out = n.i;
  return true;
}

bool read_value(Cursor& c, std::int64_t& out) { return read_int(c, INT64_MIN, INT64_MAX, out); }

bool read_value(Cursor& c, std::uint32_t& out) {
  std::int64_t i = 0;
  if (!read_int(c, 0, UINT32_MAX, i)) return false;
  out = static_cast<std::uint32_t>(i);
  return true;
}

bool read_value(Cursor& c, std::uint8_t& out) {
  std::int64_t i = 0;
  if (!read_int(c, 0, UINT8_MAX, i)) return false;
  out = static_cast<std::uint8_t>(i);
  return true;
}

bool read_value(Cursor& c, std::uint64_t& out) {
  Number n;
  if (!c.number(n)) return false;
  // The cursor may give a number as signed or as unsigned, and both are taken. A negative one is
  // refused, as the cast would wrap -1 to the largest 64-bit value.
  if (n.kind == Number::Kind::Int && n.i >= 0) out = static_cast<std::uint64_t>(n.i);
  else if (n.kind == Number::Kind::UInt) out = n.u;
  else return false;
  return true;
}

bool read_value(Cursor& c, float& out) {
  Number n;
  if (!c.number(n)) return false;
  out = static_cast<float>(n.as_double());
  return true;
}

bool read_value(Cursor& c, bool& out) { return c.boolean(out); }
bool read_value(Cursor& c, std::string& out) { return c.string(out); }

// A free value: its text read by the document parser on its own. The cursor
// has checked it already, nesting included (counted from the document's top).
bool read_value(Cursor& c, nlohmann::json& out) {
  std::string_view text;
  // skip moves the cursor past the value and hands back the text it covered, so the cursor already
  // stands at what follows when the copy is parsed.
  if (!c.skip(&text)) return false;
  auto doc = json::parse(std::string(text));
  if (!doc) return false;
  out = doc->release();
  return true;
}

// Null or absent reads as none.
template <typename T>
bool read_value(Cursor& c, std::optional<T>& out) {
  // The null has to be consumed through the cursor too, or the next read would start on it. An
  // absent member never gets here; its optional just stays empty.
  if (c.is_null()) {
    out.reset();
    return c.null();
  }
  // emplace first makes a default value and the read then fills it in place, so no finished value
  // has to be moved in.
  return read_value(c, out.emplace());
}

// An object whose members are keys (a repeated key keeps its last value).
template <typename T>
bool read_value(Cursor& c, std::map<std::string, T>& out) {
  return c.members([&](std::string_view key) {
    // Stored maps come in key order, for which the end is the place.
    if (out.empty() || std::prev(out.end())->first < key)
      return read_value(c, out.emplace_hint(out.end(), std::string(key), T{})->second);
    // Reached by a key that is not above the last one: after "a" and "c", both a late "b" and a
    // second "c" come this way.
    std::string owned(key);  // the key's view does not outlive the value's read
    // Read into a fresh value, not into the one already stored. Readers of records, maps and lists
    // add to what they are given, so a repeated key would otherwise mix its old and new contents.
    T value{};
    if (!read_value(c, value)) return false;
    out.insert_or_assign(std::move(owned), std::move(value));
    return true;
  });
}

// A record in object form: `read(i)` reads the value of field i of `names`,
// `other(key)` every other member (passed over unless the record keeps them).
// A repeated field or a missing one of `required` (a mask of field indexes)
// is the strict reader's to report.
template <std::size_t N, typename Read, typename Other>
bool read_record(Cursor& c, const std::array<std::string_view, N>& names, std::uint32_t required, Read&& read,
                 Other&& other) {
  // Each field has one bit in the 32-bit `seen`, and a shift by 32 or more would be undefined.
  static_assert(N <= 32);
  std::uint32_t seen = 0;
  const bool ok = c.members([&](std::string_view key) {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] != key) continue;
      const std::uint32_t bit = std::uint32_t{1} << i;
      // With the names v and hlc, reading v makes `seen` 0b01 and reading hlc makes it 0b11. A
      // second v finds bit 0 already set and ends the read.
      if (seen & bit) return false;
      seen |= bit;
      return read(i);
    }
    return other(key);
  });
  // Presence is what counts, so a member whose value is null still sets its bit. With `required`
  // 0b11, an object holding only v ends at 0b01 and fails; fields outside the mask do not matter.
  return ok && (seen & required) == required;
}

template <std::size_t N, typename Read>
bool read_record(Cursor& c, const std::array<std::string_view, N>& names, std::uint32_t required, Read&& read) {
  // A member the record does not know must still be skipped through the cursor, which has to stand
  // behind its value before the next key.
  return read_record(c, names, required, read, [&](std::string_view) { return c.skip(); });
}

template <typename T>
bool read_value(Cursor& c, Lww<T>& out) {
  // A name's position in this list is also its bit in the required mask and the index passed to
  // the lambda. Here and in the records below, the three have to change together.
  static constexpr std::array<std::string_view, 2> kNames{"v", "hlc"};
  return read_record(c, kNames, 0b11, [&](std::size_t i) { return i == 0 ? read_value(c, out.v) : read_value(c, out.hlc); });
}

bool read_value(Cursor& c, TagCell& out) {
  static constexpr std::array<std::string_view, 2> kNames{"on", "hlc"};
  return read_record(c, kNames, 0b11, [&](std::size_t i) { return i == 0 ? read_value(c, out.on) : read_value(c, out.hlc); });
}

bool read_value(Cursor& c, ThumbCell& out) {
  static constexpr std::array<std::string_view, 3> kNames{"v", "hlc", "source"};
  return read_record(c, kNames, 0b111, [&](std::size_t i) {
    switch (i) {
      case 0: return read_value(c, out.v);
      case 1: return read_value(c, out.hlc);
      default: return read_value(c, out.source);
    }
  });
}

// Exactly three finite floats.
bool read_bbox(Cursor& c, std::array<float, 3>& out) {
  std::size_t n = 0;
  return c.elements([&] {
    // The count is tested first, so a fourth element is refused before out[3] is touched. Two
    // elements pass here and fail the test of `n` after the loop. Finiteness is checked on the
    // float, after it was narrowed from double.
    if (n == out.size() || !read_value(c, out[n]) || !std::isfinite(out[n])) return false;
    ++n;
    return true;
  }) && n == out.size();
}

bool read_value(Cursor& c, VaultBakedStats& out) {
  static constexpr std::array<std::string_view, 3> kNames{"verts", "tris", "bbox"};
  return read_record(c, kNames, 0b111, [&](std::size_t i) {
    switch (i) {
      case 0: return read_value(c, out.verts);
      case 1: return read_value(c, out.tris);
      default: return read_bbox(c, out.bbox);
    }
  });
}

bool read_value(Cursor& c, StatsCell& out) {
  static constexpr std::array<std::string_view, 2> kNames{"v", "hlc"};
  return read_record(c, kNames, 0b11, [&](std::size_t i) { return i == 0 ? read_value(c, out.v) : read_value(c, out.hlc); });
}

bool read_value(Cursor& c, AliasCell& out) {
  static constexpr std::array<std::string_view, 2> kNames{"v", "hlc"};
  return read_record(c, kNames, 0b11, [&](std::size_t i) { return i == 0 ? read_value(c, out.v) : read_value(c, out.hlc); });
}

bool read_value(Cursor& c, VaultChannelMap& out) {
  static constexpr std::array<std::string_view, 4> kNames{"r", "g", "b", "a"};
  // In the order of kNames, so the index picks the channel directly. The mask is 0: an empty
  // object is a valid map with no channel set.
  std::optional<std::string>* slots[] = {&out.r, &out.g, &out.b, &out.a};
  return read_record(c, kNames, 0, [&](std::size_t i) { return read_value(c, *slots[i]); });
}

bool read_value(Cursor& c, VaultMaterial& out) {
  static constexpr std::array<std::string_view, 7> kNames{"id",     "key",    "name", "maps",
                                                          "packing", "source", "normalConvention"};
  // Bits 0, 1, 2, 3 and 5 are set: id, key, name, maps and source are required, while packing (bit
  // 4) and normalConvention (bit 6) may be left out.
  return read_record(c, kNames, 0b0101111, [&](std::size_t i) {
    switch (i) {
      case 0: return read_value(c, out.id);
      case 1: return read_value(c, out.key);
      case 2: return read_value(c, out.name);
      case 3: return read_value(c, out.maps);
      case 4: return read_value(c, out.packing);
      case 5: return read_value(c, out.source);
      default: return read_value(c, out.normalConvention);
    }
  });
}

bool read_value(Cursor& c, MaterialCell& out) {
  static constexpr std::array<std::string_view, 2> kNames{"v", "hlc"};
  return read_record(c, kNames, 0b11, [&](std::size_t i) { return i == 0 ? read_value(c, out.v) : read_value(c, out.hlc); });
}

bool read_value(Cursor& c, SlotConfig& out) {
  static constexpr std::array<std::string_view, 16> kNames{
      "set",      "transparent", "emissive",  "emissiveStrength", "roughness", "normalScale", "opacity",  "flipNormalY",
      "maps",     "maskSource",  "alphaClip", "alphaCutoff",      "metalness", "aoIntensity", "uvTiling", "tint"};
  // Only `set`, bit 0, is required. Any other field left out keeps the value a new SlotConfig
  // starts with.
  return read_record(c, kNames, 0b1, [&](std::size_t i) {
    switch (i) {
      case 0: return read_value(c, out.set);
      case 1: return read_value(c, out.transparent);
      case 2: return read_value(c, out.emissive);
      case 3: return read_value(c, out.emissiveStrength);
      case 4: return read_value(c, out.roughness);
      case 5: return read_value(c, out.normalScale);
      case 6: return read_value(c, out.opacity);
      case 7: return read_value(c, out.flipNormalY);
      case 8: return read_value(c, out.maps);
      case 9: return read_value(c, out.maskSource);
      case 10: return read_value(c, out.alphaClip);
      case 11: return read_value(c, out.alphaCutoff);
      case 12: return read_value(c, out.metalness);
      case 13: return read_value(c, out.aoIntensity);
      case 14: return read_value(c, out.uvTiling);
      default: return read_value(c, out.tint);
    }
  });
}

bool read_value(Cursor& c, AssetFields& out) {
  static constexpr std::array<std::string_view, 4> kNames{"rating", "favorite", "description", "slots"};
  // With a mask of 0 no field is required, so an object holding just a rating leaves the other
  // three as they were constructed.
  return read_record(c, kNames, 0, [&](std::size_t i) {
    switch (i) {
      case 0: return read_value(c, out.rating);
      case 1: return read_value(c, out.favorite);
      case 2: return read_value(c, out.description);
      default: return read_value(c, out.slots);
    }
  });
}

bool read_value(Cursor& c, AssetState& out) {
  static constexpr std::array<std::string_view, 5> kNames{"fields", "tags", "thumb", "stats", "deleted"};
  // An asset may likewise hold any subset of these, down to an empty object.
  return read_record(c, kNames, 0, [&](std::size_t i) {
    switch (i) {
      case 0: return read_value(c, out.fields);
      case 1: return read_value(c, out.tags);
      case 2: return read_value(c, out.thumb);
      case 3: return read_value(c, out.stats);
      default: return read_value(c, out.deleted);
    }
  });
}

bool read_value(Cursor& c, ActivityEntry& out) {
  static constexpr std::array<std::string_view, 5> kNames{"op", "e", "d", "hlc", "ts"};
  // Bits 0, 1, 3 and 4 are required; bit 2, `d`, is the one member an entry may leave out.
  return read_record(c, kNames, 0b11011, [&](std::size_t i) {
    switch (i) {
      case 0: return read_value(c, out.op);
      case 1: return read_value(c, out.e);
      case 2: return read_value(c, out.d);
      case 3: return read_value(c, out.hlc);
      default: return read_value(c, out.ts);
    }
  });
}

bool read_value(Cursor& c, std::vector<ActivityEntry>& out) {
  // Entries keep the order of the text. Each is appended first and filled in place, so a failed
  // read leaves a partial last entry, which goes with the dropped document.
  return c.elements([&] { return read_value(c, out.emplace_back()); });
}

// Members the document does not name are kept, the last of a repeated one.
bool read_value(Cursor& c, StateDoc& out) {
  static constexpr std::array<std::string_view, 9> kNames{"v",         "deviceId",  "user",     "hlc",     "assets",
                                                          "aliases",   "materials", "drawovers", "activity"};
  // The low four bits require v, deviceId, user and hlc. The five collections may be absent and
  // then stay empty, matching the members with a default in kStateDoc.
  return read_record(
      c, kNames, 0b1111,
      [&](std::size_t i) {
        switch (i) {
          case 0: return read_value(c, out.v);
          case 1: return read_value(c, out.deviceId);
          case 2: return read_value(c, out.user);
          case 3: return read_value(c, out.hlc);
          case 4: return read_value(c, out.assets);
          case 5: return read_value(c, out.aliases);
          case 6: return read_value(c, out.materials);
          case 7: return read_value(c, out.drawovers);
          default: return read_value(c, out.activity);
        }
      },
      [&](std::string_view key) {
        // The key is copied before the value is read, for the same reason as in the map reader.
        // What lands in `extra` is written back by write_state_doc_json, so members this code does
        // not know survive a load and a save.
        std::string owned(key);
        nlohmann::json value;
        if (!read_value(c, value)) return false;
        out.extra.insert_or_assign(std::move(owned), std::move(value));
        return true;
      });
}

}  // namespace

std::optional<StateDoc> read_state_doc_text(std::string_view text) {
  Cursor c(text);
  StateDoc doc;
  // end() comes after the read, when the cursor stands behind the document, and refuses text with
  // anything further, such as a second object. The records own their strings, so the result does
  // not depend on `text` afterwards.
  if (!read_value(c, doc) || !c.end()) return std::nullopt;
  return doc;
}

}  // namespace novra::stores
