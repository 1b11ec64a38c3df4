/*
 * Turns a state document from file bytes into records and back. Loading runs from the path through
 * the file's bytes and parse_state_doc, which tries the quick text reader before the strict one,
 * to a StateDocLoad that tells how it ended. Saving builds the whole text before the file is
 * touched. One field table, kStateDoc, drives both the strict reader and the writer, so they agree
 * on names and on what each member holds.
 */
#include "novra-stores/state_doc.hpp"

#include <cstdio>

#include "novra-core/try.hpp"
#include "novra-core/json_fields.hpp"
#include "novra-stores/document.hpp"
#include "novra-stores/record_fields.hpp"
#include "novra-stores/state_doc_text.hpp"
#include "novra-stores/vault_cells.hpp"

namespace novra::stores {
namespace json = core::json;
namespace {

// The element reader is a template argument, which makes each instance a plain function of one
// value, the form the field table is given for a member.
template <typename T, json::Result<T> (*Read)(json::ValueRef)>
json::Result<std::map<std::string, T>> read_map_of(json::ValueRef v) {
  return read_map(v, Read);
}

template <typename T, void (*Write)(json::Writer&, const T&)>
void write_map_of(json::Writer& w, const std::map<std::string, T>& m) {
  // Members come out in the map's key order, so equal maps give equal text, and the quick reader
  // can append each key at the end of its own map.
  w.begin_object();
  for (const auto& [key, value] : m) Write(w.key(key), value);
  w.end_object();
}

json::Result<std::vector<ActivityEntry>> read_activity(json::ValueRef v) {
  return json::read_list(v, read_activity_entry);
}

void write_activity(json::Writer& w, const std::vector<ActivityEntry>& activity) {
  w.begin_array();
  for (const ActivityEntry& e : activity) write_activity_entry(w, e);
  w.end_array();
}

// The order here is the order of writing. A member added to this table also needs a place in the
// text reader's name list; without one that reader takes it for an unknown member and puts it in
// `extra`.
constexpr auto kStateDoc = json::fields<StateDoc>(
    "StateDoc", json::field("v", &StateDoc::v), json::field("deviceId", &StateDoc::deviceId),
    json::field("user", &StateDoc::user), json::field("hlc", &StateDoc::hlc),
    json::field_or_default("assets", &StateDoc::assets, read_map_of<AssetState, read_asset_state>,
                           write_map_of<AssetState, write_asset_state>),
    json::field_or_default("aliases", &StateDoc::aliases, read_map_of<AliasCell, read_alias_cell>,
                           write_map_of<AliasCell, write_alias_cell>),
    json::field_or_default("materials", &StateDoc::materials, read_map_of<MaterialCell, read_material_cell>,
                           write_map_of<MaterialCell, write_material_cell>),
    json::field_or_default("drawovers", &StateDoc::drawovers, read_map_of<nlohmann::json, &json::Reader<nlohmann::json>::read>,
                           +[](json::Writer& w, const std::map<std::string, nlohmann::json>& m) { w.value(m); }),
    json::field_or_default("activity", &StateDoc::activity, read_activity, write_activity));

}  // namespace

// Unknown top-level members are kept and written back after the known ones.
json::Result<StateDoc> read_state_doc(json::ValueRef v) {
  // The document itself must be an object; any other value is turned away before the record is
  // opened.
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct StateDoc"));
  auto r = TRY(json::Record::open(v, kStateDoc.name(), kStateDoc.names()));
  StateDoc doc;
  TRY(kStateDoc.read_members(r, doc));
  for (json::ValueRef member : r.unknown_members())
    doc.extra.insert_or_assign(std::string(member.key()), TRY(json::read_free_value(member)));
  return doc;
}

json::Result<StateDoc> parse_state_doc(std::string text) {
  // No result here is not yet an error, as the quick reader gives no reason. It only views the
  // text, which is therefore still whole for the strict reader, whose value or error is final.
  if (auto doc = read_state_doc_text(text)) return std::move(*doc);
  return json::read_text(std::move(text), read_state_doc);
}

void write_state_doc_json(json::Writer& w, const StateDoc& doc) {
  w.begin_object();
  kStateDoc.write_members(w, doc);
  for (const auto& [key, value] : doc.extra) w.member(key, value);
  w.end_object();
}

std::expected<std::string, StoreError> serialize_state_doc(const StateDoc& doc) {
  json::Writer w;
  write_state_doc_json(w, doc);
  auto text = std::move(w).finish();
  if (!text) return std::unexpected(StoreSerializeError{std::move(text).error().text});
  return std::move(*text);
}

std::expected<void, StoreError> write_state_doc(const StateDoc& doc, const std::filesystem::path& path) {
  // A document that cannot be serialized returns here, before the file at `path` is touched.
  std::string text = TRY(serialize_state_doc(doc));
  return write_file_atomic(path, text);
}

StateDocLoad load_state_doc(const std::filesystem::path& path, CorruptStateDoc corrupt) {
  StateDocLoad out;
  ReadOutcome raw = read_document_bytes(path);
  // `out` starts with the status missing, so it can be returned as it stands.
  if (raw.state == LoadState::missing) return out;
  if (raw.state != LoadState::loaded) {
    out.status = StateDocStatus::unreadable;
    out.problem = raw.error.message();
    return out;
  }
  auto doc = parse_state_doc(std::move(raw.bytes));
  if (!doc) {
    out.problem = doc.error().text();
    if (corrupt == CorruptStateDoc::set_aside) {
      report_corrupt(path, out.problem);
      quarantine_corrupt_file(path);
      // A rename that failed leaves the document where a fresh one would go.
      std::error_code ec;
      // symlink_status looks at the name itself, so a link whose target is gone still counts as
      // there.
      const bool still_there = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
      out.status = still_there ? StateDocStatus::corrupt : StateDocStatus::quarantined;
      return out;
    }
    out.status = StateDocStatus::corrupt;
    std::fprintf(stderr, "[novra-stores] %s is corrupt (%s); skipping it\n", path.c_str(), out.problem.c_str());
    return out;
  }
  out.status = StateDocStatus::loaded;
  out.doc = std::move(*doc);
  return out;
}

}  // namespace novra::stores
