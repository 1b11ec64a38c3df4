#include "src/caps/ingest_start.hpp"

#include <algorithm>

#include "novra-core/ids.hpp"
#include "novra-core/text.hpp"
#include "novra-core/timefmt.hpp"
#include "novra-core/try.hpp"
#include "platform/runtime.hpp"
#include "src/app/app_state.hpp"
#include "src/vault/vault_scope_arg.hpp"
#include "src/caps/ingest_progress.hpp"
#include "src/caps/ingest_thread.hpp"
#include "src/caps/ingest_worker.hpp"
#include "src/caps/server_files_target.hpp"
#include "src/app/chip_gate.hpp"
#include "novra-cloud/file_names.hpp"
#include "src/app/logging.hpp"

namespace novra::app::caps {
namespace {

namespace json = core::json;
using core::ApiError;
using core::ApiErrorCode;

constexpr std::string_view kCapability = "files:library";

json::Result<IngestStartItem> read_start_item(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"path", "fileIdBase"};
  json::Record r = TRY(json::Record::open(v, "IngestStartItem", kFields));
  IngestStartItem item;
  item.path = TRY(r.required<std::string>("path"));
  item.fileIdBase = TRY(r.required<std::string>("fileIdBase"));
  return item;
}

ApiError invalid(std::string message) { return core::api_error_invalid_argument(message); }

bool is_drive(std::string_view segment) {
  return segment.size() >= 2 && segment[1] == ':' &&
         ((segment[0] >= 'a' && segment[0] <= 'z') || (segment[0] >= 'A' && segment[0] <= 'Z'));
}

void set_running(IngestJob& job, bool running) { job.running = running; }

// The job thread: its lanes, then both running marks cleared and the last event.
void job_thread(AppHandle app, std::string job_id, std::shared_ptr<IngestJobControl> control, std::uint64_t lanes,
                const platform::AbortSignal& stop) {
  control->stop = stop;
  std::vector<pthread_t> started;
  for (std::uint64_t k = 0; k < lanes; ++k) {
    auto lane = ingest_thread_start(std::nullopt, [app, job_id, control] { ingest_worker(app, job_id, control); });
    if (!lane) {
      log_event(LogLevel::error, kIngestLogTarget, fmt::format("lane {}: {}", job_id, lane.error().text));
      continue;
    }
    started.push_back(*lane);
  }
  for (pthread_t lane : started) pthread_join(lane, nullptr);
  control->running.exchange(false);
  auto copy = ingest_job_update(job_id, [](IngestJob& job) { set_running(job, false); });
  if (copy) ingest_progress_emit(app, *copy, std::nullopt);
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
  std::optional<std::string_view> last;
  while (!rest.empty()) {
    const std::size_t cut = rest.find_first_of("/\\");
    std::string_view segment = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    if (segment.empty() || segment == ".") continue;
    last = segment;
  }
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

std::expected<IngestJob, ApiError> ingest_start_job(const AppHandle& app, std::string_view plugin_id,
                                                    const IngestStartReq& req,
                                                    const std::optional<std::string>& cloud_org) {
  std::shared_ptr<AppState> state = app.state ? app.state->get<AppState>() : nullptr;
  if (!state) return std::unexpected(core::api_error_internal("application state is not managed"));
  IngestTarget target = TRY(server_files_target(app, *state, plugin_id, cloud_org));
  std::string scope = TRY(vault::vault_scope_arg(plugin_id));
  ingest_jobs_hydrate(scope);
  const std::int64_t now = core::now_unix_ms();
  if (req.items.empty()) return std::unexpected(invalid("ingest: no items"));
  if (req.items.size() > kIngestMaxItems)
    return std::unexpected(
        invalid(fmt::format("ingest: {} items exceeds the {} per-job cap", req.items.size(), kIngestMaxItems)));
  TRY(cloud::validate_file_name(req.coll, "collection"));

  std::vector<IngestItem> items;
  items.reserve(req.items.size());
  for (std::size_t i = 0; i < req.items.size(); ++i) {
    const std::string path(core::unicode_trim(req.items[i].path));
    if (path.empty()) return std::unexpected(invalid(fmt::format("ingest: item {} has an empty path", i)));
    std::optional<std::string> name = ingest_path_file_name(path);
    if (!name) return std::unexpected(invalid(fmt::format("ingest: '{}' has no file name", path)));
    const std::string base(core::unicode_trim(req.items[i].fileIdBase));
    if (base.empty()) return std::unexpected(invalid(fmt::format("ingest: '{}' has an empty fileIdBase", *name)));
    TRY(cloud::validate_file_name(base, "fileIdBase"));
    IngestItem item;
    item.id = fmt::format("i{}", i);
    item.path = path;
    item.name = std::move(*name);
    item.fileIdBase = base;
    item.updatedAt = now;
    items.push_back(std::move(item));
  }

  IngestJob job;
  job.id = "ing-" + core::new_uuid_string();
  job.scope = scope;
  job.coll = req.coll;
  job.note = req.note.value_or("");
  job.knownContent = req.knownContent.value_or(std::map<std::string, std::string>{});
  job.items = std::move(items);
  job.lanes = ingest_lane_count(req.lanes);
  job.meta = req.meta;
  job.createdAt = now;
  job.updatedAt = now;
  if (const auto* cloud_target = std::get_if<CloudTarget>(&target)) job.cloudOrg = cloud_target->company_id;
  if (const auto* company = std::get_if<CompanyServerTarget>(&target)) job.storageServer = company->session.baseUrl;

  TRY(ingest_job_save(ingest_job_dir(scope), job));
  {
    IngestRegistryLock lock;
    ingest_job_insert(lock.jobs(), job);
  }
  ingest_job_spawn(app, job.id);
  if (std::optional<IngestJob> registered = ingest_job_copy(job.id)) return std::move(*registered);
  return job;
}

void ingest_job_spawn(const AppHandle& app, std::string_view job_id) {
  std::shared_ptr<IngestJobControl> control = ingest_job_control(job_id);
  if (control->running.exchange(true)) return;
  control->cancel.exchange(false);
  std::optional<IngestJob> copy = ingest_job_copy(job_id);
  const std::uint64_t lanes = copy ? ingest_lane_count(copy->lanes) : 2;
  (void)ingest_job_update(job_id, [](IngestJob& job) { set_running(job, true); });
  std::string id(job_id);
  // An abortable task on the app's runtime owns the job's lanes and joins
  // them; the runtime's shutdown stops and joins it.
  (void)tasks_of(app).runtime().spawn_abortable(
      [app, id, control, lanes](const platform::AbortSignal& stop) { job_thread(app, id, control, lanes, stop); });
}

std::vector<std::string> ingest_resume_candidates(const IngestJobTable& jobs, std::string_view scope) {
  std::vector<std::string> out;
  for (const auto& [id, job] : jobs) {
    if (job.scope != scope || job.cancelled || job.running) continue;
    const bool unfinished = std::any_of(job.items.begin(), job.items.end(), [](const IngestItem& item) {
      return item.state == IngestItemState::queued || item.state == IngestItemState::hashing ||
             item.state == IngestItemState::packing || item.state == IngestItemState::uploading;
    });
    if (unfinished) out.push_back(id);
  }
  return out;
}

std::expected<std::vector<IngestJob>, ApiError> ingest_resume(const AppHandle& app, std::string_view plugin_id) {
  TRY(chip_gate(app, plugin_id, kCapability));
  std::string scope = TRY(vault::vault_scope_arg(plugin_id));
  ingest_jobs_hydrate(scope);
  std::vector<std::string> candidates;
  {
    IngestRegistryLock lock;
    candidates = ingest_resume_candidates(lock.jobs(), scope);
  }
  for (const std::string& id : candidates) {
    (void)ingest_job_update(id, [](IngestJob& job) { ingest_job_reset_interrupted(job); });
    ingest_job_spawn(app, id);
  }
  std::vector<IngestJob> jobs;
  {
    IngestRegistryLock lock;
    jobs = ingest_jobs_of_scope(lock.jobs(), scope);
  }
  ingest_sort_by_created(jobs);
  return jobs;
}

std::expected<IngestJob, ApiError> ingest_retry(const AppHandle& app, std::string_view plugin_id,
                                                std::string_view job_id) {
  TRY(chip_gate(app, plugin_id, kCapability));
  std::string scope = TRY(vault::vault_scope_arg(plugin_id));
  TRY(ingest_job_get(scope, job_id));
  ingest_job_control(job_id)->cancel.exchange(false);
  std::size_t put_back = 0;
  TRY(ingest_job_update(job_id, [&](IngestJob& job) {
    const std::int64_t t = core::now_unix_ms();
    job.cancelled = false;
    for (IngestItem& item : job.items) {
      if (item.state != IngestItemState::failed && item.state != IngestItemState::cancelled) continue;
      item.state = IngestItemState::queued;
      item.attempts = 0;
      item.error.reset();
      item.updatedAt = t;
      ++put_back;
    }
  }));
  if (put_back > 0) ingest_job_spawn(app, job_id);
  if (std::optional<IngestJob> copy = ingest_job_copy(job_id)) return std::move(*copy);
  return std::unexpected(core::api_error_not_found("ingest job vanished"));
}

}  // namespace novra::app::caps
