#include "novra-stores/index_entry.hpp"

#include "novra-stores/record_fields.hpp"

namespace novra::stores {
namespace json = core::json;

json::Result<IndexEntry> read_index_entry(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {
      "id",       "relPath",   "sizeBytes", "mtimeMs",     "hydration",   "kind",     "ext",        "thumbState",
      "width",    "height",    "channels",  "bitDepth",    "hdr",         "triCount", "meshCount",  "channelRole",
      "materialKey", "thumbRel", "fileIdHint", "hashedAtMs", "indexedAtMs", "error",
      "relPathBytes"};
  static constexpr RecordShape kShape{"IndexEntry", kFields};
  auto r = TRY(json::Record::open(v, kShape.name, kShape.fields));
  IndexEntry e;
  e.id = TRY(required_member<std::string>(r, kShape, 0));
  e.relPath = TRY(required_member<std::string>(r, kShape, 1));
  e.sizeBytes = TRY(required_member<std::uint64_t>(r, kShape, 2));
  e.mtimeMs = TRY(required_member<std::int64_t>(r, kShape, 3));
  e.hydration = TRY(required_member(r, kShape, 4, read_hydration));
  e.kind = TRY(required_member(r, kShape, 5, read_asset_kind));
  e.ext = TRY(required_member<std::string>(r, kShape, 6));
  e.thumbState = TRY(required_member(r, kShape, 7, read_thumb_state));
  e.width = TRY(r.optional<std::uint32_t>("width"));
  e.height = TRY(r.optional<std::uint32_t>("height"));
  e.channels = TRY(r.optional<std::uint8_t>("channels"));
  e.bitDepth = TRY(r.optional<std::uint8_t>("bitDepth"));
  e.hdr = TRY(r.optional<bool>("hdr"));
  e.triCount = TRY(r.optional<std::uint64_t>("triCount"));
  e.meshCount = TRY(r.optional<std::uint32_t>("meshCount"));
  e.channelRole = TRY(r.optional<std::string>("channelRole"));
  e.materialKey = TRY(r.optional<std::string>("materialKey"));
  e.thumbRel = TRY(r.optional<std::string>("thumbRel"));
  e.fileIdHint = TRY(r.optional<std::string>("fileIdHint"));
  e.hashedAtMs = TRY(r.optional<std::int64_t>("hashedAtMs"));
  e.indexedAtMs = TRY(r.optional<std::int64_t>("indexedAtMs"));
  e.error = TRY(r.optional<std::string>("error"));
  e.relPathBytes = TRY(r.optional<std::vector<std::uint8_t>>("relPathBytes"));
  return e;
}

void write_json(json::Writer& w, const IndexEntry& e) {
  w.begin_object()
      .member("id", e.id)
      .member("relPath", e.relPath)
      .member("sizeBytes", e.sizeBytes)
      .member("mtimeMs", e.mtimeMs)
      .member("hydration", hydration_name(e.hydration))
      .member("kind", asset_kind_name(e.kind))
      .member("ext", e.ext)
      .member("thumbState", thumb_state_name(e.thumbState))
      .member_opt("width", e.width)
      .member_opt("height", e.height)
      .member_opt("channels", e.channels)
      .member_opt("bitDepth", e.bitDepth)
      .member_opt("hdr", e.hdr)
      .member_opt("triCount", e.triCount)
      .member_opt("meshCount", e.meshCount)
      .member_opt("channelRole", e.channelRole)
      .member_opt("materialKey", e.materialKey)
      .member_opt("thumbRel", e.thumbRel)
      .member_opt("fileIdHint", e.fileIdHint)
      .member_opt("hashedAtMs", e.hashedAtMs)
      .member_opt("indexedAtMs", e.indexedAtMs)
      .member_opt("error", e.error)
      .member_opt("relPathBytes", e.relPathBytes)
      .end_object();
}

}  // namespace novra::stores
