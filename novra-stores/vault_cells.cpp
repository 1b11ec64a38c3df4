/*
 * Converts the vault's cells, materials, slots and asset states between JSON and C++ structs. Each
 * struct has a constexpr table that pairs JSON keys with members, and the read and write functions
 * at the end forward to those tables. Where a member needs its own conversion, the table names a
 * read and a write function, so tables and functions nest: an asset state leads to its fields,
 * their slots cell, the slot map and at last a single slot. Maps with free keys have no table and
 * are written by loops.
 */
#include "novra-stores/vault_cells.hpp"

#include <cmath>

#include "novra-core/json_fields.hpp"
#include "novra-stores/record_fields.hpp"

namespace novra::stores {
namespace json = core::json;
namespace {

// Accepts exactly three finite numbers. Two elements give "invalid length 2, expected an array of
// length 3", while four give "invalid length 4, expected fewer elements in array". Both lengths
// are ruled out before the loop, so the index into out cannot pass the end.
json::Result<std::array<float, 3>> read_bbox(json::ValueRef v) {
  constexpr std::string_view kExpected = "an array of length 3";
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, kExpected));
  if (v.size() < 3) return std::unexpected(v.error(fmt::format("invalid length {}, expected {}", v.size(), kExpected)));
  if (v.size() > 3)
    return std::unexpected(v.error(fmt::format("invalid length {}, expected fewer elements in array", v.size())));
  std::array<float, 3> out{};
  std::size_t i = 0;
  for (json::ValueRef element : v.children()) {
    out[i++] = TRY(json::Reader<float>::read(element));
    // i has already moved on, so i - 1 is the element just stored. The error is made from that
    // element and not from the whole array, so it concerns the value at fault.
    if (!std::isfinite(out[i - 1]))
      return std::unexpected(element.error(fmt::format("invalid value: {}, expected a finite f32", element.describe())));
  }
  return out;
}

// The values are written without a check, although read_bbox refuses infinities and NaN.
// baked_stats_finite is the test for that.
void write_bbox(json::Writer& w, const std::array<float, 3>& bbox) {
  w.begin_array();
  for (float f : bbox) w.number(f);
  w.end_array();
}

json::Result<std::map<std::string, VaultChannelMap>> read_packing(json::ValueRef v) {
  return read_map(v, read_channel_map);
}

// std::map iterates in key order, so equal maps give the same output whatever order they were
// filled in. An empty map becomes an empty object.
void write_packing(json::Writer& w, const std::map<std::string, VaultChannelMap>& packing) {
  w.begin_object();
  for (const auto& [name, channels] : packing) write_channel_map(w.key(name), channels);
  w.end_object();
}

json::Result<std::map<std::string, TagCell>> read_tag_map(json::ValueRef v) { return read_map(v, read_tag_cell); }

// Each cell is written, also one whose "on" is false, so a tag that is off keeps its hlc in the
// output.
void write_tag_map(json::Writer& w, const std::map<std::string, TagCell>& tags) {
  w.begin_object();
  for (const auto& [tag, cell] : tags) write_tag_cell(w.key(tag), cell);
  w.end_object();
}

// One table per value type, for types the JSON layer can convert without help. The key names are
// shared by all of them, so a change here alters every such cell.
template <typename T>
constexpr auto kLww = json::fields<Lww<T>>("Lww", json::field("v", &Lww<T>::v), json::field("hlc", &Lww<T>::hlc));

// SlotMap needs its own read and write functions, which the template above has no place for. The
// keys must stay equal to those of kLww, or slots cells would differ in form from the other
// fields.
constexpr auto kLwwSlots = json::fields<Lww<SlotMap>>(
    "Lww", json::field("v", &Lww<SlotMap>::v, read_slot_map, write_slot_map), json::field("hlc", &Lww<SlotMap>::hlc));

// A function template rather than a direct use of the table, because kAssetFields and kAssetState
// need something they can pass as a field's write function.
template <typename T>
void write_lww(json::Writer& w, const Lww<T>& cell) {
  kLww<T>.write(w, cell);
}

void write_lww_slots(json::Writer& w, const Lww<SlotMap>& cell) { kLwwSlots.write(w, cell); }

constexpr auto kTagCell =
    json::fields<TagCell>("TagCell", json::field("on", &TagCell::on), json::field("hlc", &TagCell::hlc));

constexpr auto kThumbCell = json::fields<ThumbCell>("ThumbCell", json::field("v", &ThumbCell::v),
                                                    json::field("hlc", &ThumbCell::hlc),
                                                    json::field("source", &ThumbCell::source));

// The nested value goes through read_baked_stats and so through read_bbox, which means that a
// stats cell with a malformed bbox fails to read.
constexpr auto kStatsCell = json::fields<StatsCell>(
    "StatsCell", json::field("v", &StatsCell::v, read_baked_stats, write_baked_stats),
    json::field("hlc", &StatsCell::hlc));

constexpr auto kAliasCell =
    json::fields<AliasCell>("AliasCell", json::field("v", &AliasCell::v), json::field("hlc", &AliasCell::hlc));

constexpr auto kMaterialCell = json::fields<MaterialCell>(
    "MaterialCell", json::field("v", &MaterialCell::v, read_vault_material, write_vault_material),
    json::field("hlc", &MaterialCell::hlc));

constexpr auto kChannelMap = json::fields<VaultChannelMap>(
    "VaultChannelMap", json::field("r", &VaultChannelMap::r), json::field("g", &VaultChannelMap::g),
    json::field("b", &VaultChannelMap::b), json::field("a", &VaultChannelMap::a));

// packing is the only field here with conversion functions of its own, since its values are
// channel maps, and the only one declared with field_or_default and a test for emptiness.
constexpr auto kMaterial = json::fields<VaultMaterial>(
    "VaultMaterial", json::field("id", &VaultMaterial::id), json::field("key", &VaultMaterial::key),
    json::field("name", &VaultMaterial::name), json::field("maps", &VaultMaterial::maps),
    json::field_or_default("packing", &VaultMaterial::packing, read_packing, write_packing,
                           json::is_empty<std::map<std::string, VaultChannelMap>>),
    json::field("source", &VaultMaterial::source), json::field("normalConvention", &VaultMaterial::normalConvention));

constexpr auto kStats = json::fields<VaultBakedStats>(
    "VaultBakedStats", json::field("verts", &VaultBakedStats::verts), json::field("tris", &VaultBakedStats::tris),
    json::field("bbox", &VaultBakedStats::bbox, read_bbox, write_bbox));

using S = SlotConfig;
// The strings are the stored key names and match the members only by choice: renaming a member is
// harmless to stored data, while changing a string is not. transparent and emissive are the two
// fields declared with field_or_default.
constexpr auto kSlot = json::fields<SlotConfig>(
    "SlotConfig", json::field("set", &S::set), json::field_or_default("transparent", &S::transparent),
    json::field_or_default("emissive", &S::emissive), json::field("emissiveStrength", &S::emissiveStrength),
    json::field("roughness", &S::roughness), json::field("normalScale", &S::normalScale),
    json::field("opacity", &S::opacity), json::field("flipNormalY", &S::flipNormalY), json::field("maps", &S::maps),
    json::field("maskSource", &S::maskSource), json::field("alphaClip", &S::alphaClip),
    json::field("alphaCutoff", &S::alphaCutoff), json::field("metalness", &S::metalness),
    json::field("aoIntensity", &S::aoIntensity), json::field("uvTiling", &S::uvTiling), json::field("tint", &S::tint));

// Each field is a cell with its own hlc, so the four carry separate stamps. The read and write
// functions must be for the same value type, for example read_lww_u8 with write_lww<std::uint8_t>.
constexpr auto kAssetFields = json::fields<AssetFields>(
    "AssetFields", json::field("rating", &AssetFields::rating, read_lww_u8, write_lww<std::uint8_t>),
    json::field("favorite", &AssetFields::favorite, read_lww_bool, write_lww<bool>),
    json::field("description", &AssetFields::description, read_lww_text, write_lww<std::string>),
    json::field("slots", &AssetFields::slots, read_lww_slots, write_lww_slots));

constexpr auto kAssetState = json::fields<AssetState>(
    "AssetState", json::field_or_default("fields", &AssetState::fields, read_asset_fields, write_asset_fields),
    json::field_or_default("tags", &AssetState::tags, read_tag_map, write_tag_map),
    json::field("thumb", &AssetState::thumb, read_thumb_cell, write_thumb_cell),
    json::field("stats", &AssetState::stats, read_stats_cell, write_stats_cell),
    json::field_or_default("deleted", &AssetState::deleted, read_lww_bool, write_lww<bool>));

// The order of the fields matters: read_activity_entry uses the position in this list to tell
// which element a short array lacks.
constexpr auto kActivity = json::fields<ActivityEntry>(
    "ActivityEntry", json::field("op", &ActivityEntry::op), json::field("e", &ActivityEntry::e),
    json::field("d", &ActivityEntry::d), json::field("hlc", &ActivityEntry::hlc), json::field("ts", &ActivityEntry::ts));

}  // namespace

json::Result<TagCell> read_tag_cell(json::ValueRef v) { return kTagCell.read(v); }
json::Result<ThumbCell> read_thumb_cell(json::ValueRef v) { return kThumbCell.read(v); }
json::Result<StatsCell> read_stats_cell(json::ValueRef v) { return kStatsCell.read(v); }
json::Result<AliasCell> read_alias_cell(json::ValueRef v) { return kAliasCell.read(v); }
json::Result<MaterialCell> read_material_cell(json::ValueRef v) { return kMaterialCell.read(v); }
json::Result<VaultChannelMap> read_channel_map(json::ValueRef v) { return kChannelMap.read(v); }
json::Result<VaultMaterial> read_vault_material(json::ValueRef v) { return kMaterial.read(v); }
json::Result<VaultBakedStats> read_baked_stats(json::ValueRef v) { return kStats.read(v); }
json::Result<SlotConfig> read_slot_config(json::ValueRef v) { return kSlot.read(v); }
// The keys are slot names and not fixed fields, so there is no table; read_map applies
// read_slot_config to the values.
json::Result<SlotMap> read_slot_map(json::ValueRef v) { return read_map(v, read_slot_config); }
json::Result<Lww<bool>> read_lww_bool(json::ValueRef v) { return kLww<bool>.read(v); }
json::Result<Lww<std::uint8_t>> read_lww_u8(json::ValueRef v) { return kLww<std::uint8_t>.read(v); }
json::Result<Lww<std::string>> read_lww_text(json::ValueRef v) { return kLww<std::string>.read(v); }
json::Result<Lww<SlotMap>> read_lww_slots(json::ValueRef v) { return kLwwSlots.read(v); }
json::Result<AssetFields> read_asset_fields(json::ValueRef v) { return kAssetFields.read(v); }
json::Result<AssetState> read_asset_state(json::ValueRef v) { return kAssetState.read(v); }

// Goes through the record by hand instead of calling kActivity.read, so that the length of the
// array form can be checked before any member is read.
json::Result<ActivityEntry> read_activity_entry(json::ValueRef v) {
  auto r = TRY(json::Record::open(v, kActivity.name(), kActivity.names()));
  // The array form carries every element, "d" as null when absent.
  if (v.is_array() && v.size() < kActivity.names().size())
    return std::unexpected(kActivity.missing(r, v.size(), kActivity.names()[v.size()]));
  ActivityEntry e;
  TRY(kActivity.read_members(r, e));
  return e;
}

// Looks at bbox alone; verts and tris are not examined. It returns false at the first infinity or
// NaN.
bool baked_stats_finite(const VaultBakedStats& s) {
  for (float f : s.bbox)
    if (!std::isfinite(f)) return false;
  return true;
}

void write_tag_cell(json::Writer& w, const TagCell& c) { kTagCell.write(w, c); }
void write_thumb_cell(json::Writer& w, const ThumbCell& c) { kThumbCell.write(w, c); }
void write_baked_stats(json::Writer& w, const VaultBakedStats& s) { kStats.write(w, s); }
void write_stats_cell(json::Writer& w, const StatsCell& c) { kStatsCell.write(w, c); }
void write_alias_cell(json::Writer& w, const AliasCell& c) { kAliasCell.write(w, c); }
void write_channel_map(json::Writer& w, const VaultChannelMap& m) { kChannelMap.write(w, m); }
void write_vault_material(json::Writer& w, const VaultMaterial& m) { kMaterial.write(w, m); }
void write_material_cell(json::Writer& w, const MaterialCell& c) { kMaterialCell.write(w, c); }
void write_slot_config(json::Writer& w, const SlotConfig& s) { kSlot.write(w, s); }

// w.key(name) supplies the writer for the value that follows, so each key is paired with one slot
// object. The output is ordered by SlotMap's iteration.
void write_slot_map(json::Writer& w, const SlotMap& slots) {
  w.begin_object();
  for (const auto& [name, slot] : slots) write_slot_config(w.key(name), slot);
  w.end_object();
}

void write_asset_fields(json::Writer& w, const AssetFields& f) { kAssetFields.write(w, f); }
void write_asset_state(json::Writer& w, const AssetState& a) { kAssetState.write(w, a); }
void write_activity_entry(json::Writer& w, const ActivityEntry& e) { kActivity.write(w, e); }

}  // namespace novra::stores
