/*
 * One field table drives both reading and writing of an index entry, so the index file, the
 * journal lines and the progress file share the same members.
 */
#include "novra-stores/index_entry.hpp"

#include "novra-core/json_fields.hpp"

namespace novra::stores {
namespace json = core::json;

namespace {

using E = IndexEntry;
// A member of IndexEntry without a row here is neither read nor saved. The quoted names are the
// stored format, so changing one changes what existing files mean. Rows for enums also give the
// functions that turn the value from and into its stored form.
constexpr auto kIndexEntry = json::fields<IndexEntry>(
    "IndexEntry", json::field("id", &E::id), json::field("relPath", &E::relPath),
    json::field("sizeBytes", &E::sizeBytes), json::field("mtimeMs", &E::mtimeMs),
    json::field("hydration", &E::hydration, read_hydration, hydration_name),
    json::field("kind", &E::kind, read_asset_kind, asset_kind_name), json::field("ext", &E::ext),
    json::field("thumbState", &E::thumbState, read_thumb_state, thumb_state_name), json::field("width", &E::width),
    json::field("height", &E::height), json::field("channels", &E::channels), json::field("bitDepth", &E::bitDepth),
    json::field("hdr", &E::hdr), json::field("triCount", &E::triCount), json::field("meshCount", &E::meshCount),
    json::field("channelRole", &E::channelRole), json::field("materialKey", &E::materialKey),
    json::field("thumbRel", &E::thumbRel), json::field("fileIdHint", &E::fileIdHint),
    json::field("hashedAtMs", &E::hashedAtMs), json::field("indexedAtMs", &E::indexedAtMs),
    json::field("error", &E::error), json::field("relPathBytes", &E::relPathBytes),
    json::field("inode", &E::inode));

}  // namespace

// Journal lines are read one at a time through this, and a failure there ends the journal at that
// entry.
json::Result<IndexEntry> read_index_entry(json::ValueRef v) { return kIndexEntry.read(v); }

void write_json(json::Writer& w, const IndexEntry& e) { kIndexEntry.write(w, e); }

}  // namespace novra::stores
