#include "novra-stores/vault_cells.hpp"

#include <cmath>

#include "novra-stores/record_fields.hpp"

namespace novra::stores {
namespace json = core::json;
namespace {

constexpr std::string_view kCellFields[] = {"v", "hlc"};
constexpr RecordShape kLww{"Lww", kCellFields};
constexpr RecordShape kStatsCell{"StatsCell", kCellFields};
constexpr RecordShape kAliasCell{"AliasCell", kCellFields};
constexpr RecordShape kMaterialCell{"MaterialCell", kCellFields};
constexpr std::string_view kTagFields[] = {"on", "hlc"};
constexpr RecordShape kTagCell{"TagCell", kTagFields};
constexpr std::string_view kThumbFields[] = {"v", "hlc", "source"};
constexpr RecordShape kThumbCell{"ThumbCell", kThumbFields};
constexpr std::string_view kChannelFields[] = {"r", "g", "b", "a"};
constexpr std::string_view kMaterialFields[] = {"id", "key", "name", "maps", "packing", "source", "normalConvention"};
constexpr RecordShape kMaterial{"VaultMaterial", kMaterialFields};
constexpr std::string_view kStatsFields[] = {"verts", "tris", "bbox"};
constexpr RecordShape kStats{"VaultBakedStats", kStatsFields};
constexpr std::string_view kSlotFields[] = {"set",      "transparent", "emissive",  "emissiveStrength", "roughness",
                                            "normalScale", "opacity",  "flipNormalY", "maps",           "maskSource",
                                            "alphaClip", "alphaCutoff", "metalness", "aoIntensity",      "uvTiling",
                                            "tint"};
constexpr RecordShape kSlot{"SlotConfig", kSlotFields};
constexpr std::string_view kFieldsFields[] = {"rating", "favorite", "description", "slots"};
constexpr std::string_view kAssetFields[] = {"fields", "tags", "thumb", "stats", "deleted"};
constexpr std::string_view kActivityFields[] = {"op", "e", "d", "hlc", "ts"};
constexpr RecordShape kActivity{"ActivityEntry", kActivityFields};

json::Result<std::map<std::string, std::string>> read_text_map(json::ValueRef v) {
  return json::Reader<std::map<std::string, std::string>>::read(v);
}

template <typename T, typename F>
json::Result<Lww<T>> read_lww(json::ValueRef v, F&& read_value) {
  auto r = TRY(json::Record::open(v, kLww.name, kLww.fields));
  Lww<T> cell;
  cell.v = TRY(required_member(r, kLww, 0, read_value));
  cell.hlc = TRY(required_member<std::int64_t>(r, kLww, 1));
  return cell;
}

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
    if (!std::isfinite(out[i - 1]))
      return std::unexpected(element.error(fmt::format("invalid value: {}, expected a finite f32", element.describe())));
  }
  return out;
}

template <typename T>
void write_lww(json::Writer& w, const Lww<T>& cell) {
  w.begin_object().member("v", cell.v).member("hlc", cell.hlc).end_object();
}

}  // namespace

json::Result<TagCell> read_tag_cell(json::ValueRef v) {
  auto r = TRY(json::Record::open(v, kTagCell.name, kTagCell.fields));
  TagCell c;
  c.on = TRY(required_member<bool>(r, kTagCell, 0));
  c.hlc = TRY(required_member<std::int64_t>(r, kTagCell, 1));
  return c;
}

json::Result<ThumbCell> read_thumb_cell(json::ValueRef v) {
  auto r = TRY(json::Record::open(v, kThumbCell.name, kThumbCell.fields));
  ThumbCell c;
  c.v = TRY(required_member<std::string>(r, kThumbCell, 0));
  c.hlc = TRY(required_member<std::int64_t>(r, kThumbCell, 1));
  c.source = TRY(required_member<std::string>(r, kThumbCell, 2));
  return c;
}

json::Result<StatsCell> read_stats_cell(json::ValueRef v) {
  auto r = TRY(json::Record::open(v, kStatsCell.name, kStatsCell.fields));
  StatsCell c;
  c.v = TRY(required_member(r, kStatsCell, 0, read_baked_stats));
  c.hlc = TRY(required_member<std::int64_t>(r, kStatsCell, 1));
  return c;
}

json::Result<AliasCell> read_alias_cell(json::ValueRef v) {
  auto r = TRY(json::Record::open(v, kAliasCell.name, kAliasCell.fields));
  AliasCell c;
  c.v = TRY(required_member<std::string>(r, kAliasCell, 0));
  c.hlc = TRY(required_member<std::int64_t>(r, kAliasCell, 1));
  return c;
}

json::Result<MaterialCell> read_material_cell(json::ValueRef v) {
  auto r = TRY(json::Record::open(v, kMaterialCell.name, kMaterialCell.fields));
  MaterialCell c;
  c.v = TRY(required_member(r, kMaterialCell, 0, read_vault_material));
  c.hlc = TRY(required_member<std::int64_t>(r, kMaterialCell, 1));
  return c;
}

json::Result<VaultChannelMap> read_channel_map(json::ValueRef v) {
  auto r = TRY(json::Record::open(v, "VaultChannelMap", kChannelFields));
  VaultChannelMap m;
  m.r = TRY(r.optional<std::string>("r"));
  m.g = TRY(r.optional<std::string>("g"));
  m.b = TRY(r.optional<std::string>("b"));
  m.a = TRY(r.optional<std::string>("a"));
  return m;
}

json::Result<VaultMaterial> read_vault_material(json::ValueRef v) {
  auto r = TRY(json::Record::open(v, kMaterial.name, kMaterial.fields));
  VaultMaterial m;
  m.id = TRY(required_member<std::string>(r, kMaterial, 0));
  m.key = TRY(required_member<std::string>(r, kMaterial, 1));
  m.name = TRY(required_member<std::string>(r, kMaterial, 2));
  m.maps = TRY(required_member(r, kMaterial, 3, read_text_map));
  if (auto packing = r.get("packing")) m.packing = TRY(read_map(*packing, read_channel_map));
  m.source = TRY(required_member<std::string>(r, kMaterial, 5));
  m.normalConvention = TRY(r.optional<std::string>("normalConvention"));
  return m;
}

json::Result<VaultBakedStats> read_baked_stats(json::ValueRef v) {
  auto r = TRY(json::Record::open(v, kStats.name, kStats.fields));
  VaultBakedStats s;
  s.verts = TRY(required_member<std::uint64_t>(r, kStats, 0));
  s.tris = TRY(required_member<std::uint64_t>(r, kStats, 1));
  s.bbox = TRY(required_member(r, kStats, 2, read_bbox));
  return s;
}

json::Result<SlotConfig> read_slot_config(json::ValueRef v) {
  auto r = TRY(json::Record::open(v, kSlot.name, kSlot.fields));
  SlotConfig s;
  s.set = TRY(required_member<std::string>(r, kSlot, 0));
  s.transparent = TRY(r.or_default<bool>("transparent", false));
  s.emissive = TRY(r.or_default<bool>("emissive", false));
  s.emissiveStrength = TRY(r.optional<float>("emissiveStrength"));
  s.roughness = TRY(r.optional<float>("roughness"));
  s.normalScale = TRY(r.optional<float>("normalScale"));
  s.opacity = TRY(r.optional<float>("opacity"));
  s.flipNormalY = TRY(r.optional<bool>("flipNormalY"));
  s.maps = TRY(r.optional_with("maps", read_text_map));
  s.maskSource = TRY(r.optional<std::string>("maskSource"));
  s.alphaClip = TRY(r.optional<bool>("alphaClip"));
  s.alphaCutoff = TRY(r.optional<float>("alphaCutoff"));
  s.metalness = TRY(r.optional<float>("metalness"));
  s.aoIntensity = TRY(r.optional<float>("aoIntensity"));
  s.uvTiling = TRY(r.optional<float>("uvTiling"));
  s.tint = TRY(r.optional<std::string>("tint"));
  return s;
}

json::Result<SlotMap> read_slot_map(json::ValueRef v) { return read_map(v, read_slot_config); }

json::Result<Lww<bool>> read_lww_bool(json::ValueRef v) { return read_lww<bool>(v, &json::Reader<bool>::read); }
json::Result<Lww<std::uint8_t>> read_lww_u8(json::ValueRef v) {
  return read_lww<std::uint8_t>(v, &json::Reader<std::uint8_t>::read);
}
json::Result<Lww<std::string>> read_lww_text(json::ValueRef v) {
  return read_lww<std::string>(v, &json::Reader<std::string>::read);
}
json::Result<Lww<SlotMap>> read_lww_slots(json::ValueRef v) { return read_lww<SlotMap>(v, read_slot_map); }

json::Result<AssetFields> read_asset_fields(json::ValueRef v) {
  auto r = TRY(json::Record::open(v, "AssetFields", kFieldsFields));
  AssetFields f;
  f.rating = TRY(r.optional_with("rating", read_lww_u8));
  f.favorite = TRY(r.optional_with("favorite", read_lww_bool));
  f.description = TRY(r.optional_with("description", read_lww_text));
  f.slots = TRY(r.optional_with("slots", read_lww_slots));
  return f;
}

json::Result<AssetState> read_asset_state(json::ValueRef v) {
  auto r = TRY(json::Record::open(v, "AssetState", kAssetFields));
  AssetState a;
  if (auto fields = r.get("fields")) a.fields = TRY(read_asset_fields(*fields));
  if (auto tags = r.get("tags")) a.tags = TRY(read_map(*tags, read_tag_cell));
  a.thumb = TRY(r.optional_with("thumb", read_thumb_cell));
  a.stats = TRY(r.optional_with("stats", read_stats_cell));
  if (auto deleted = r.get("deleted")) a.deleted = TRY(read_lww_bool(*deleted));
  return a;
}

json::Result<ActivityEntry> read_activity_entry(json::ValueRef v) {
  auto r = TRY(json::Record::open(v, kActivity.name, kActivity.fields));
  // The array form carries every element, "d" as null when absent.
  if (v.is_array() && v.size() < kActivity.fields.size()) return std::unexpected(missing_member(r, kActivity, v.size()));
  ActivityEntry e;
  e.op = TRY(required_member<std::string>(r, kActivity, 0));
  e.e = TRY(required_member<std::string>(r, kActivity, 1));
  e.d = TRY(r.optional<std::string>("d"));
  e.hlc = TRY(required_member<std::int64_t>(r, kActivity, 3));
  e.ts = TRY(required_member<std::int64_t>(r, kActivity, 4));
  return e;
}

bool baked_stats_finite(const VaultBakedStats& s) {
  for (float f : s.bbox)
    if (!std::isfinite(f)) return false;
  return true;
}

void write_tag_cell(json::Writer& w, const TagCell& c) {
  w.begin_object().member("on", c.on).member("hlc", c.hlc).end_object();
}

void write_thumb_cell(json::Writer& w, const ThumbCell& c) {
  w.begin_object().member("v", c.v).member("hlc", c.hlc).member("source", c.source).end_object();
}

void write_baked_stats(json::Writer& w, const VaultBakedStats& s) {
  w.begin_object().member("verts", s.verts).member("tris", s.tris).key("bbox").begin_array();
  for (float f : s.bbox) w.number(f);
  w.end_array().end_object();
}

void write_stats_cell(json::Writer& w, const StatsCell& c) {
  w.begin_object().key("v");
  write_baked_stats(w, c.v);
  w.member("hlc", c.hlc).end_object();
}

void write_alias_cell(json::Writer& w, const AliasCell& c) {
  w.begin_object().member("v", c.v).member("hlc", c.hlc).end_object();
}

void write_channel_map(json::Writer& w, const VaultChannelMap& m) {
  w.begin_object().member_opt("r", m.r).member_opt("g", m.g).member_opt("b", m.b).member_opt("a", m.a).end_object();
}

void write_vault_material(json::Writer& w, const VaultMaterial& m) {
  w.begin_object().member("id", m.id).member("key", m.key).member("name", m.name).member("maps", m.maps);
  if (!m.packing.empty()) {
    w.key("packing").begin_object();
    for (const auto& [name, channels] : m.packing) {
      w.key(name);
      write_channel_map(w, channels);
    }
    w.end_object();
  }
  w.member("source", m.source).member_opt("normalConvention", m.normalConvention).end_object();
}

void write_material_cell(json::Writer& w, const MaterialCell& c) {
  w.begin_object().key("v");
  write_vault_material(w, c.v);
  w.member("hlc", c.hlc).end_object();
}

void write_slot_config(json::Writer& w, const SlotConfig& s) {
  w.begin_object()
      .member("set", s.set)
      .member("transparent", s.transparent)
      .member("emissive", s.emissive)
      .member_opt("emissiveStrength", s.emissiveStrength)
      .member_opt("roughness", s.roughness)
      .member_opt("normalScale", s.normalScale)
      .member_opt("opacity", s.opacity)
      .member_opt("flipNormalY", s.flipNormalY)
      .member_opt("maps", s.maps)
      .member_opt("maskSource", s.maskSource)
      .member_opt("alphaClip", s.alphaClip)
      .member_opt("alphaCutoff", s.alphaCutoff)
      .member_opt("metalness", s.metalness)
      .member_opt("aoIntensity", s.aoIntensity)
      .member_opt("uvTiling", s.uvTiling)
      .member_opt("tint", s.tint)
      .end_object();
}

void write_slot_map(json::Writer& w, const SlotMap& slots) {
  w.begin_object();
  for (const auto& [name, slot] : slots) {
    w.key(name);
    write_slot_config(w, slot);
  }
  w.end_object();
}

void write_asset_fields(json::Writer& w, const AssetFields& f) {
  w.begin_object();
  if (f.rating) write_lww(w.key("rating"), *f.rating);
  if (f.favorite) write_lww(w.key("favorite"), *f.favorite);
  if (f.description) write_lww(w.key("description"), *f.description);
  if (f.slots) {
    w.key("slots").begin_object().key("v");
    write_slot_map(w, f.slots->v);
    w.member("hlc", f.slots->hlc).end_object();
  }
  w.end_object();
}

void write_asset_state(json::Writer& w, const AssetState& a) {
  w.begin_object().key("fields");
  write_asset_fields(w, a.fields);
  w.key("tags").begin_object();
  for (const auto& [tag, cell] : a.tags) write_tag_cell(w.key(tag), cell);
  w.end_object();
  if (a.thumb) write_thumb_cell(w.key("thumb"), *a.thumb);
  if (a.stats) write_stats_cell(w.key("stats"), *a.stats);
  write_lww(w.key("deleted"), a.deleted);
  w.end_object();
}

void write_activity_entry(json::Writer& w, const ActivityEntry& e) {
  w.begin_object()
      .member("op", e.op)
      .member("e", e.e)
      .member_opt("d", e.d)
      .member("hlc", e.hlc)
      .member("ts", e.ts)
      .end_object();
}

}  // namespace novra::stores
