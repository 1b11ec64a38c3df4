/*
 * Maps ingest jobs, their items and media probes to JSON and back, and keeps a job as one file in
 * a folder. The constexpr field tables drive both directions, so a key is spelled once for reading
 * and writing. Reading nests from job to items to probe to audio, and these records pass through
 * read_object, which refuses anything but a JSON object. Saving builds the whole text before the
 * file is touched; loading answers with no job instead of an error, so a caller can walk a folder
 * past a bad file.
 */
#include "novra-ingest/records.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

#include "novra-core/json_fields.hpp"
#include "novra-core/try.hpp"
#include "novra-stores/document.hpp"
#include "novra-stores/store_error.hpp"

namespace novra::ingest {
namespace {

namespace json = core::json;

// The order must match IngestItemState, because read_state casts the index to the enum and
// ingest_item_state_json indexes with the enum value. Index 3, "uploading", is
// IngestItemState::uploading; a state added in one place only would shift the names after it or
// leave it without one.
constexpr std::array<std::string_view, 8> kStateNames = {"queued",   "hashing", "packing", "uploading",
                                                         "uploaded", "done",    "failed",  "cancelled"};

// The match is exact and case-sensitive: "done" is index 5 and gives IngestItemState::done, while
// "Done" is an error that lists the accepted names.
json::Result<IngestItemState> read_state(json::ValueRef v) {
  if (v.kind() != json::Kind::String) return std::unexpected(json::invalid_type(v, "a string"));
  for (std::size_t i = 0; i < kStateNames.size(); ++i)
    if (v.as_string() == kStateNames[i]) return static_cast<IngestItemState>(i);
  return std::unexpected(v.error(fmt::format("unknown variant `{}`, expected one of `queued`, `hashing`, `packing`, "
                                             "`uploading`, `uploaded`, `done`, `failed`, `cancelled`",
                                             v.as_string())));
}

// Job files hold objects only, never the array form of a record.
template <typename T, typename F>
json::Result<T> read_object(json::ValueRef v, const F& fields) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, fmt::format("struct {}", fields.name())));
  return fields.read(v);
}

using assets::probe::AudioField;
using assets::probe::AudioProbe;
using assets::probe::AudioUnknown;
using assets::probe::MediaProbe;
using assets::probe::NoAudio;

// The quoted names are the keys in saved files; changing one changes the file format, not just the
// code.
constexpr auto kAudio = json::fields<AudioProbe>("AudioProbe", json::field("codec", &AudioProbe::codec),
                                                 json::field("sampleRate", &AudioProbe::sampleRate),
                                                 json::field("channels", &AudioProbe::channels));

// Missing: nobody looked; null: looked and found none.
json::Result<AudioField> read_audio(json::ValueRef v) {
  if (v.is_null()) return NoAudio{};
  return AudioField(TRY(read_object<AudioProbe>(v, kAudio)));
}

// NoAudio is written as null. AudioUnknown would come out as null too, so audio_unknown has to
// keep that case from getting here.
void write_audio(json::Writer& w, const AudioField& audio) {
  if (const auto* a = std::get_if<AudioProbe>(&audio)) kAudio.write(w, *a);
  else w.null();
}

// True leaves the "audio" key out. A probe that never looked for sound thus reads back as unknown
// and not as "no sound".
bool audio_unknown(const AudioField& audio) { return std::holds_alternative<AudioUnknown>(audio); }

using P = MediaProbe;
// Audio is the one field here with its own reader, writer and omit test, since it has three states
// to tell apart: missing, null and an object.
constexpr auto kProbe = json::fields<MediaProbe>(
    "MediaProbe", json::field("kind", &P::kind), json::field("width", &P::width), json::field("height", &P::height),
    json::field("format", &P::format), json::field("bitDepth", &P::bitDepth), json::field("channels", &P::channels),
    json::field("alpha", &P::alpha), json::field("colorSpace", &P::colorSpace),
    json::field("durationSec", &P::durationSec), json::field("frames", &P::frames), json::field("fps", &P::fps),
    json::field("videoCodec", &P::videoCodec),
    json::field_or_default("audio", &P::audio, read_audio, write_audio, audio_unknown),
    json::field("timecodeStart", &P::timecodeStart), json::field("camera", &P::camera),
    json::field("lens", &P::lens), json::field("colour", &P::colour), json::field("probedBy", &P::probedBy));

using I = IngestItem;
// The state is stored by name, not by number, and the probe goes through the same functions that
// are offered to other callers.
constexpr auto kItem = json::fields<IngestItem>(
    "IngestItem", json::field("id", &I::id), json::field("path", &I::path), json::field("name", &I::name),
    json::field("fileIdBase", &I::fileIdBase), json::field("state", &I::state, read_state, ingest_item_state_json),
    json::field_or_default("sizeBytes", &I::sizeBytes), json::field("contentId", &I::contentId),
    json::field("fileId", &I::fileId), json::field_or_default("folded", &I::folded),
    json::field_or_default("attempts", &I::attempts), json::field("error", &I::error), json::field("row", &I::row),
    json::field_or_default("updatedAt", &I::updatedAt),
    json::field("probe", &I::probe, read_ingest_probe, write_ingest_probe));

// Items are read through ingest_item_from_json, so the objects-only rule holds inside the list as
// well.
json::Result<std::vector<IngestItem>> read_items(json::ValueRef v) { return json::read_list(v, ingest_item_from_json); }

void write_items(json::Writer& w, const std::vector<IngestItem>& items) { w.value(items); }

// The running flag lives in memory only: read when a file has it, never written.
void write_running(json::Writer&, const bool&) {}
// Must stay true: write_running emits nothing, so the key has to be left out together with its
// value.
bool running_never_written(const bool&) { return true; }

using J = IngestJob;
// A "running" value found in a file has no lasting effect when the registry loads the job, as
// ingest_job_reset_interrupted clears it.
constexpr auto kJob = json::fields<IngestJob>(
    "IngestJob", json::field("id", &J::id), json::field("scope", &J::scope), json::field("coll", &J::coll),
    json::field_or_default("note", &J::note), json::field_or_default("knownContent", &J::knownContent),
    json::field("items", &J::items, read_items, write_items), json::field_or_default("lanes", &J::lanes),
    json::field_or_default("meta", &J::meta), json::field("createdAt", &J::createdAt),
    json::field("updatedAt", &J::updatedAt), json::field_or_default("cancelled", &J::cancelled),
    json::field("cloudOrg", &J::cloudOrg), json::field("storageServer", &J::storageServer),
    json::field_or_default("running", &J::running, &json::Reader<bool>::read, write_running, running_never_written));

}  // namespace

// The value indexes the table without a range test, so it must be one of the declared states. The
// returned view points to static text and does not expire.
std::string_view ingest_item_state_json(IngestItemState state) { return kStateNames[static_cast<std::size_t>(state)]; }

void write_ingest_probe(json::Writer& w, const MediaProbe& p) { kProbe.write(w, p); }

void write_json(json::Writer& w, const IngestItem& item) { kItem.write(w, item); }

void write_json(json::Writer& w, const IngestJob& job) { kJob.write(w, job); }

json::Result<MediaProbe> read_ingest_probe(json::ValueRef v) { return read_object<MediaProbe>(v, kProbe); }

json::Result<IngestItem> ingest_item_from_json(json::ValueRef v) { return read_object<IngestItem>(v, kItem); }

json::Result<IngestJob> read_ingest_job(json::ValueRef v) { return read_object<IngestJob>(v, kJob); }

// The file name comes from job.id alone, so saving a job again replaces its earlier file, and two
// jobs in one folder need different ids.
std::expected<void, core::ApiError> ingest_job_save(const std::filesystem::path& folder, const IngestJob& job) {
  std::error_code ec;
  // A folder that exists already sets no error, so this can run before each save.
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(core::api_error_io("ingest dir: " + ec.message()));
  std::filesystem::path target = folder / (job.id + ".json");
  // Serialising comes before the write, so a job that cannot be turned into text leaves the
  // earlier file as it was.
  auto text = json::to_text(job, json::Style::Pretty);
  if (!text) return std::unexpected(core::api_error_io("ingest save: " + stores::store_error_display(stores::StoreSerializeError{text.error().text})));
  if (auto written = stores::write_file_atomic(target, *text); !written)
    return std::unexpected(core::api_error_io("ingest save: " + stores::store_error_display(written.error())));
  return {};
}

std::optional<IngestJob> ingest_job_from_json(const std::filesystem::path& entry) {
  // Only the last extension counts: "a.json" is taken, "a.json.tmp" is passed over.
  if (entry.extension() != ".json" || entry.stem().empty()) return std::nullopt;
  std::error_code ec;
  // The error_code form answers false for an entry that has vanished since it was listed, where
  // the other form could throw. A folder named "x.json" is passed over too.
  if (!std::filesystem::is_regular_file(entry, ec)) return std::nullopt;
  std::ifstream in(entry, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto job = json::read_text(std::move(bytes), read_ingest_job);
  if (!job) {
    // The parse error is reported before the file is quarantined. Returning none afterwards lets
    // IngestRegistry::hydrate go on with the next entry.
    stores::report_corrupt(entry, job.error().text());
    stores::quarantine_corrupt_file(entry);
    return std::nullopt;
  }
  return std::move(*job);
}

}  // namespace novra::ingest
