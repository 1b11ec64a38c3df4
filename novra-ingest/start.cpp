/*
 * Turns a JSON start request into an ingest job and runs such a job on its upload lanes. The
 * request is read field by field, then checked and built into a job with numbered items; nothing
 * here stores that job, so it has to be in the registry before it is spawned by id. Spawning
 * claims the job through the running mark in its shared control object, and an abortable task then
 * starts the lanes, joins them and clears the marks. A separate scan picks the jobs that still
 * hold unfinished items.
 */
#include "novra-ingest/start.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "novra-cloud/file_names.hpp"
#include "novra-core/ids.hpp"
#include "novra-core/text.hpp"
#include "novra-core/timefmt.hpp"
#include "novra-core/try.hpp"
#include "novra-ingest/thread.hpp"

namespace novra::ingest {
namespace {

namespace json = core::json;
using core::ApiError;

json::Result<IngestStartItem> read_start_item(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"path", "fileIdBase"};
  json::Record r = TRY(json::Record::open(v, "IngestStartItem", kFields));
  IngestStartItem item;
  item.path = TRY(r.required<std::string>("path"));
  item.fileIdBase = TRY(r.required<std::string>("fileIdBase"));
  return item;
}

ApiError invalid(std::string message) { return core::api_error_invalid_argument(message); }

// The size test comes first because segment[1] is read next. Only ASCII letters count, so "C:" and
// "c:x" match while "1:" does not.
bool is_drive(std::string_view segment) {
  return segment.size() >= 2 && segment[1] == ':' &&
         ((segment[0] >= 'a' && segment[0] <= 'z') || (segment[0] >= 'A' && segment[0] <= 'Z'));
}

void set_running(IngestJob& job, bool running) { job.running = running; }

// The job thread: its lanes, then both running marks cleared and the last event.
void job_thread(const IngestLaneEnv& env, const std::string& job_id, std::shared_ptr<IngestJobControl> control,
                std::uint64_t lanes, const platform::AbortSignal& stop) {
  // Stored before a lane starts, since the lanes share this control object and are handed no stop
  // signal of their own.
  control->stop = stop;
  std::vector<pthread_t> started;
  for (std::uint64_t k = 0; k < lanes; ++k) {
    auto lane = ingest_thread_start(std::nullopt, [env, job_id, control] { ingest_worker(env, job_id, control); });
    if (!lane) {
      // A lane that fails to start costs only a warning; the lanes that did start still run. If
      // none starts, the joins below have nothing to wait for and the marks are cleared at once.
      if (env.warn) env.warn(fmt::format("lane {}: {}", job_id, lane.error().text));
      continue;
    }
    started.push_back(*lane);
  }
  // The marks may only drop after the last join, otherwise a new spawn could claim the job while
  // old lanes still work on it.
  for (pthread_t lane : started) pthread_join(lane, nullptr);
  control->running.exchange(false);
  auto copy = env.registry->update(job_id, [](IngestJob& job) { set_running(job, false); });
  // Without a returned job copy there is nothing to report, so the closing event is left out.
  if (copy && env.progress) env.progress(*copy, std::nullopt);
}

}  // namespace

json::Result<IngestStartReq> read_ingest_start_req(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"items", "coll", "note", "knownContent", "lanes", "meta"};
  json::Record r = TRY(json::Record::open(v, "IngestStartReq", kFields));
  IngestStartReq req;
  req.items = TRY(r.required_with("items", [](json::ValueRef items) { return json::read_list(items, read_start_item); }));
  req.coll = TRY(r.required<std::string>("coll"));
  req.note = TRY(r.optional<std::string>("note"));
  req.knownContent = TRY(r.optional<KnownContent>("knownContent"));
  req.lanes = TRY(r.optional<std::uint64_t>("lanes"));
  // An absent "meta" leaves the field at its default, a JSON null.
  if (auto meta = r.get("meta")) req.meta = TRY(json::read_free_value(*meta));
  return req;
}

std::uint64_t ingest_lane_count(std::optional<std::uint64_t> lanes) {
  if (!lanes) return 2;
  return std::clamp<std::uint64_t>(*lanes, 1, 4);
}

std::optional<std::string> ingest_path_file_name(std::string_view path) {
  std::string_view rest = path;
  if (is_drive(rest)) rest.remove_prefix(2);
  // Remembers the last real component while the loop walks the path. For "C:\a\b.png\" the drive
  // prefix goes first, then "a" and "b.png" are kept in turn, and the trailing separator leaves
  // nothing more, so the result is "b.png". "C:b.png" gives "b.png" too.
  std::optional<std::string_view> last;
  while (!rest.empty()) {
    const std::size_t cut = rest.find_first_of("/\\");
    std::string_view segment = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    if (segment.empty() || segment == ".") continue;
    last = segment;
  }
  // Only a final ".." is refused: "a/../b" yields "b", while "a/.." has no name.
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

std::expected<IngestJob, ApiError> ingest_new_job(std::string_view scope, const IngestStartReq& req) {
  const std::int64_t now = core::now_unix_ms();
  // Both size limits are tested before the items are looked at; exactly kIngestMaxItems items
  // still pass.
  if (req.items.empty()) return std::unexpected(invalid("ingest: no items"));
  if (req.items.size() > kIngestMaxItems)
    return std::unexpected(
        invalid(fmt::format("ingest: {} items exceeds the {} per-job cap", req.items.size(), kIngestMaxItems)));
  TRY(cloud::validate_file_name(req.coll, "collection"));

  std::vector<IngestItem> items;
  items.reserve(req.items.size());
  for (std::size_t i = 0; i < req.items.size(); ++i) {
    // The trimmed path is what gets stored, so a path of blanks only counts as empty. The first
    // bad item rejects the whole request and no partial job comes back.
    const std::string path(core::unicode_trim(req.items[i].path));
    if (path.empty()) return std::unexpected(invalid(fmt::format("ingest: item {} has an empty path", i)));
    std::optional<std::string> name = ingest_path_file_name(path);
    if (!name) return std::unexpected(invalid(fmt::format("ingest: '{}' has no file name", path)));
    const std::string base(core::unicode_trim(req.items[i].fileIdBase));
    if (base.empty()) return std::unexpected(invalid(fmt::format("ingest: '{}' has an empty fileIdBase", *name)));
    TRY(cloud::validate_file_name(base, "fileIdBase"));
    IngestItem item;
    // Ids follow the position in the request ("i0", "i1"), so they are unique within one job but
    // not across jobs.
    item.id = fmt::format("i{}", i);
    item.path = path;
    item.name = std::move(*name);
    item.fileIdBase = base;
    item.updatedAt = now;
    items.push_back(std::move(item));
  }

  IngestJob job;
  job.id = "ing-" + core::new_uuid_string();
  job.scope = std::string(scope);
  job.coll = req.coll;
  job.note = req.note.value_or("");
  job.knownContent = req.knownContent.value_or(std::map<std::string, std::string>{});
  job.items = std::move(items);
  job.lanes = ingest_lane_count(req.lanes);
  job.meta = req.meta;
  job.createdAt = now;
  job.updatedAt = now;
  return job;
}

void ingest_job_spawn(platform::Runtime& runtime, const IngestLaneEnv& env, std::string_view job_id) {
  std::shared_ptr<IngestJobControl> control = env.registry->control(job_id);
  // The atomic exchange is the claim: of several callers, just the one that saw false goes on, and
  // the others return without touching the job.
  if (control->running.exchange(true)) return;
  // Clears a cancel request left from an earlier run, which the new lanes would otherwise find
  // still set.
  control->cancel.exchange(false);
  std::optional<IngestJob> copy = env.registry->copy(job_id);
  // The lane count is clamped again here because it comes from the stored job; if no copy is
  // found, 2 lanes are used.
  const std::uint64_t lanes = copy ? ingest_lane_count(copy->lanes) : 2;
  (void)env.registry->update(job_id, [](IngestJob& job) { set_running(job, true); });
  (void)runtime.spawn_abortable([env, id = std::string(job_id), control, lanes](const platform::AbortSignal& stop) {
    job_thread(env, id, control, lanes, stop);
  });
}

std::vector<std::string> ingest_resume_candidates(const IngestJobTable& jobs, std::string_view scope) {
  std::vector<std::string> out;
  for (const auto& [id, job] : jobs) {
    if (job.scope != scope || job.cancelled || job.running) continue;
    // One waiting or half-processed item is enough: failed plus queued is a candidate, failed plus
    // done is not.
    const bool unfinished = std::any_of(job.items.begin(), job.items.end(), [](const IngestItem& item) {
      return item.state == IngestItemState::queued || item.state == IngestItemState::hashing ||
             item.state == IngestItemState::packing || item.state == IngestItemState::uploading;
    });
    if (unfinished) out.push_back(id);
  }
  return out;
}

}  // namespace novra::ingest
