#include "src/caps/ingest_records.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <system_error>

#include "novra-core/try.hpp"
#include "novra-stores/document.hpp"
#include "novra-stores/store_error.hpp"

namespace novra::app::caps {
namespace {

namespace json = core::json;

constexpr std::array<std::string_view, 8> kStateNames = {"queued",   "hashing", "packing", "uploading",
                                                         "uploaded", "done",    "failed",  "cancelled"};

json::Result<IngestItemState> read_state(json::ValueRef v) {
  if (v.kind() != json::Kind::String) return std::unexpected(json::invalid_type(v, "a string"));
  for (std::size_t i = 0; i < kStateNames.size(); ++i)
    if (v.as_string() == kStateNames[i]) return static_cast<IngestItemState>(i);
  return std::unexpected(v.error(fmt::format("unknown variant `{}`, expected one of `queued`, `hashing`, `packing`, "
                                             "`uploading`, `uploaded`, `done`, `failed`, `cancelled`",
                                             v.as_string())));
}

// Job files hold objects only, never the array form of a record.
json::Result<json::Record> open_object(json::ValueRef v, std::string_view name,
                                       std::span<const std::string_view> fields) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, fmt::format("struct {}", name)));
  return json::Record::open(v, name, fields);
}

json::Result<IngestAudioProbe> read_audio(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"codec", "sampleRate", "channels"};
  json::Record r = TRY(open_object(v, "AudioProbe", kFields));
  IngestAudioProbe a;
  a.codec = TRY(r.required<std::string>("codec"));
  a.sampleRate = TRY(r.optional<std::uint32_t>("sampleRate"));
  a.channels = TRY(r.optional<std::uint32_t>("channels"));
  return a;
}

json::Result<std::optional<IngestAudioProbe>> read_audio_or_null(json::ValueRef v) {
  if (v.is_null()) return std::optional<IngestAudioProbe>{};
  return std::optional<IngestAudioProbe>(TRY(read_audio(v)));
}

}  // namespace

std::string_view ingest_item_state_json(IngestItemState state) { return kStateNames[static_cast<std::size_t>(state)]; }

void write_json(json::Writer& w, const IngestAudioProbe& a) {
  w.begin_object();
  w.member("codec", a.codec).member_opt("sampleRate", a.sampleRate).member_opt("channels", a.channels);
  w.end_object();
}

void write_json(json::Writer& w, const IngestProbe& p) {
  w.begin_object();
  w.member("kind", p.kind)
      .member_opt("width", p.width)
      .member_opt("height", p.height)
      .member_opt("format", p.format)
      .member_opt("bitDepth", p.bitDepth)
      .member_opt("channels", p.channels)
      .member_opt("alpha", p.alpha)
      .member_opt("colorSpace", p.colorSpace)
      .member_opt("durationSec", p.durationSec)
      .member_opt("frames", p.frames)
      .member_opt("fps", p.fps)
      .member_opt("videoCodec", p.videoCodec)
      .member_opt("audio", p.audio)
      .member_opt("timecodeStart", p.timecodeStart)
      .member_opt("camera", p.camera)
      .member_opt("lens", p.lens)
      .member_opt("colour", p.colour)
      .member("probedBy", p.probedBy);
  w.end_object();
}

void write_json(json::Writer& w, const IngestItem& item) {
  w.begin_object();
  w.member("id", item.id)
      .member("path", item.path)
      .member("name", item.name)
      .member("fileIdBase", item.fileIdBase)
      .member("state", ingest_item_state_json(item.state))
      .member("sizeBytes", item.sizeBytes)
      .member_opt("contentId", item.contentId)
      .member_opt("fileId", item.fileId)
      .member("folded", item.folded)
      .member("attempts", item.attempts)
      .member_opt("error", item.error)
      .member_opt("row", item.row)
      .member("updatedAt", item.updatedAt)
      .member_opt("probe", item.probe);
  w.end_object();
}

void write_json(json::Writer& w, const IngestJob& job) {
  w.begin_object();
  w.member("id", job.id)
      .member("scope", job.scope)
      .member("coll", job.coll)
      .member("note", job.note)
      .member("knownContent", job.knownContent)
      .member("items", job.items)
      .member("lanes", job.lanes)
      .member("meta", job.meta)
      .member("createdAt", job.createdAt)
      .member("updatedAt", job.updatedAt)
      .member("cancelled", job.cancelled)
      .member_opt("cloudOrg", job.cloudOrg)
      .member_opt("storageServer", job.storageServer);
  w.end_object();
}

json::Result<IngestProbe> read_ingest_probe(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {
      "kind", "width", "height", "format", "bitDepth", "channels", "alpha", "colorSpace", "durationSec",
      "frames", "fps", "videoCodec", "audio", "timecodeStart", "camera", "lens", "colour", "probedBy"};
  json::Record r = TRY(open_object(v, "MediaProbe", kFields));
  IngestProbe p;
  p.kind = TRY(r.required<std::string>("kind"));
  p.width = TRY(r.optional<std::uint32_t>("width"));
  p.height = TRY(r.optional<std::uint32_t>("height"));
  p.format = TRY(r.optional<std::string>("format"));
  p.bitDepth = TRY(r.optional<std::uint32_t>("bitDepth"));
  p.channels = TRY(r.optional<std::uint32_t>("channels"));
  p.alpha = TRY(r.optional<bool>("alpha"));
  p.colorSpace = TRY(r.optional<std::string>("colorSpace"));
  p.durationSec = TRY(r.optional<double>("durationSec"));
  p.frames = TRY(r.optional<std::uint64_t>("frames"));
  p.fps = TRY(r.optional<double>("fps"));
  p.videoCodec = TRY(r.optional<std::string>("videoCodec"));
  if (auto audio = r.get("audio")) p.audio = TRY(read_audio_or_null(*audio));
  p.timecodeStart = TRY(r.optional<std::string>("timecodeStart"));
  p.camera = TRY(r.optional<std::string>("camera"));
  p.lens = TRY(r.optional<std::string>("lens"));
  p.colour = TRY(r.optional<std::string>("colour"));
  p.probedBy = TRY(r.required<std::string>("probedBy"));
  return p;
}

json::Result<IngestItem> ingest_item_from_json(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"id",     "path",     "name",  "fileIdBase", "state",
                                                 "sizeBytes", "contentId", "fileId", "folded", "attempts",
                                                 "error",  "row",      "updatedAt", "probe"};
  json::Record r = TRY(open_object(v, "IngestItem", kFields));
  IngestItem item;
  item.id = TRY(r.required<std::string>("id"));
  item.path = TRY(r.required<std::string>("path"));
  item.name = TRY(r.required<std::string>("name"));
  item.fileIdBase = TRY(r.required<std::string>("fileIdBase"));
  item.state = TRY(r.required_with("state", read_state));
  item.sizeBytes = TRY(r.or_default<std::uint64_t>("sizeBytes", 0));
  item.contentId = TRY(r.optional<std::string>("contentId"));
  item.fileId = TRY(r.optional<std::string>("fileId"));
  item.folded = TRY(r.or_default<bool>("folded", false));
  item.attempts = TRY(r.or_default<std::uint32_t>("attempts", 0));
  item.error = TRY(r.optional<std::string>("error"));
  item.row = TRY(r.optional<nlohmann::json>("row"));
  item.updatedAt = TRY(r.or_default<std::int64_t>("updatedAt", 0));
  item.probe = TRY(r.optional_with("probe", read_ingest_probe));
  return item;
}

json::Result<IngestJob> read_ingest_job(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"id",        "scope",     "coll",      "note",    "knownContent",
                                                 "items",     "lanes",     "meta",      "createdAt", "updatedAt",
                                                 "cancelled", "cloudOrg",  "storageServer", "running"};
  json::Record r = TRY(open_object(v, "IngestJob", kFields));
  IngestJob job;
  job.id = TRY(r.required<std::string>("id"));
  job.scope = TRY(r.required<std::string>("scope"));
  job.coll = TRY(r.required<std::string>("coll"));
  job.note = TRY(r.or_default<std::string>("note", ""));
  job.knownContent = TRY(r.or_default<KnownContent>("knownContent", KnownContent{}));
  job.items = TRY(r.required_with("items", [](json::ValueRef items) { return json::read_list(items, ingest_item_from_json); }));
  job.lanes = TRY(r.or_default<std::uint64_t>("lanes", 2));
  job.meta = TRY(r.or_default<nlohmann::json>("meta", nullptr));
  job.createdAt = TRY(r.required<std::int64_t>("createdAt"));
  job.updatedAt = TRY(r.required<std::int64_t>("updatedAt"));
  job.cancelled = TRY(r.or_default<bool>("cancelled", false));
  job.cloudOrg = TRY(r.optional<std::string>("cloudOrg"));
  job.storageServer = TRY(r.optional<std::string>("storageServer"));
  job.running = TRY(r.or_default<bool>("running", false));
  return job;
}

std::expected<void, core::ApiError> ingest_job_save(const std::filesystem::path& folder, const IngestJob& job) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(core::api_error_io("ingest dir: " + ec.message()));
  std::filesystem::path target = folder / (job.id + ".json");
  auto text = json::to_text(job, json::Style::Pretty);
  if (!text) return std::unexpected(core::api_error_io("ingest save: " + stores::store_error_display(stores::StoreSerializeError{text.error()})));
  if (auto written = stores::write_file_atomic(target, *text); !written)
    return std::unexpected(core::api_error_io("ingest save: " + stores::store_error_display(written.error())));
  return {};
}

std::optional<IngestJob> ingest_job_from_json(const std::filesystem::path& entry) {
  if (entry.extension() != ".json" || entry.stem().empty()) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(entry, ec)) return std::nullopt;
  std::ifstream in(entry, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto job = json::read_text(std::move(bytes), read_ingest_job);
  if (!job) {
    stores::report_corrupt(entry, job.error().text());
    stores::quarantine_corrupt_file(entry);
    return std::nullopt;
  }
  return std::move(*job);
}

}  // namespace novra::app::caps
