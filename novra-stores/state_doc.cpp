#include "novra-stores/state_doc.hpp"

#include <cstdio>

#include "novra-core/try.hpp"
#include "novra-stores/document.hpp"
#include "novra-stores/record_fields.hpp"
#include "novra-stores/vault_cells.hpp"

namespace novra::stores {
namespace json = core::json;
namespace {

constexpr std::string_view kDocFields[] = {"v",       "deviceId",  "user",      "hlc",     "assets",
                                           "aliases", "materials", "drawovers", "activity"};

json::Result<std::map<std::string, nlohmann::json>> read_free_map(json::ValueRef v) {
  return read_map(v, &json::Reader<nlohmann::json>::read);
}

}  // namespace

json::Result<StateDoc> read_state_doc(json::ValueRef v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct StateDoc"));
  auto r = TRY(json::Record::open(v, "StateDoc", kDocFields));
  StateDoc doc;
  doc.v = TRY(r.required<std::uint32_t>("v"));
  doc.deviceId = TRY(r.required<std::string>("deviceId"));
  doc.user = TRY(r.required<std::string>("user"));
  doc.hlc = TRY(r.required<std::int64_t>("hlc"));
  if (auto assets = r.get("assets")) doc.assets = TRY(read_map(*assets, read_asset_state));
  if (auto aliases = r.get("aliases")) doc.aliases = TRY(read_map(*aliases, read_alias_cell));
  if (auto materials = r.get("materials")) doc.materials = TRY(read_map(*materials, read_material_cell));
  if (auto drawovers = r.get("drawovers")) doc.drawovers = TRY(read_free_map(*drawovers));
  if (auto activity = r.get("activity")) doc.activity = TRY(json::read_list(*activity, read_activity_entry));
  for (json::ValueRef member : r.unknown_members())
    doc.extra.insert_or_assign(std::string(member.key()), TRY(json::read_free_value(member)));
  return doc;
}

json::Result<StateDoc> parse_state_doc(std::string text) { return json::read_text(std::move(text), read_state_doc); }

void write_state_doc_json(json::Writer& w, const StateDoc& doc) {
  w.begin_object()
      .member("v", doc.v)
      .member("deviceId", doc.deviceId)
      .member("user", doc.user)
      .member("hlc", doc.hlc)
      .key("assets")
      .begin_object();
  for (const auto& [key, asset] : doc.assets) write_asset_state(w.key(key), asset);
  w.end_object().key("aliases").begin_object();
  for (const auto& [key, cell] : doc.aliases) write_alias_cell(w.key(key), cell);
  w.end_object().key("materials").begin_object();
  for (const auto& [key, cell] : doc.materials) write_material_cell(w.key(key), cell);
  w.end_object().member("drawovers", doc.drawovers).key("activity").begin_array();
  for (const ActivityEntry& e : doc.activity) write_activity_entry(w, e);
  w.end_array();
  for (const auto& [key, value] : doc.extra) w.member(key, value);
  w.end_object();
}

std::expected<std::string, StoreError> serialize_state_doc(const StateDoc& doc) {
  json::Writer w;
  write_state_doc_json(w, doc);
  auto text = std::move(w).finish();
  if (!text) return std::unexpected(StoreSerializeError{std::move(text).error()});
  return std::move(*text);
}

std::expected<void, StoreError> write_state_doc(const StateDoc& doc, const std::filesystem::path& path) {
  std::string text = TRY(serialize_state_doc(doc));
  return write_file_atomic(path, text);
}

StateDocLoad load_state_doc(const std::filesystem::path& path) {
  StateDocLoad out;
  ReadOutcome raw = read_document_bytes(path);
  if (raw.state == LoadState::missing) return out;
  if (raw.state != LoadState::loaded) {
    out.status = StateDocStatus::unreadable;
    out.problem = raw.error.message();
    return out;
  }
  auto doc = parse_state_doc(std::move(raw.bytes));
  if (!doc) {
    out.status = StateDocStatus::corrupt;
    out.problem = doc.error().text();
    std::fprintf(stderr, "[novra-stores] %s is corrupt (%s); skipping it\n", path.c_str(), out.problem.c_str());
    return out;
  }
  out.status = StateDocStatus::loaded;
  out.doc = std::move(*doc);
  return out;
}

}  // namespace novra::stores
