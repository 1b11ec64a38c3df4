#include "src/caps/ingest_registry.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "novra-core/timefmt.hpp"
#include "novra-stores/paths.hpp"
#include "src/app/logging.hpp"

namespace novra::app::caps {
namespace {

struct Tables {
  std::mutex jobs_mutex;  // guards jobs
  IngestJobTable jobs;
  std::mutex controls_mutex;  // guards controls
  std::unordered_map<std::string, std::shared_ptr<IngestJobControl>> controls;
  std::mutex scopes_mutex;  // guards loaded_scopes
  std::set<std::string, std::less<>> loaded_scopes;
};

// Never destroyed: job threads may still run while the process exits.
Tables& tables() {
  static Tables* t = new Tables();
  return *t;
}

}  // namespace

IngestRegistryLock::IngestRegistryLock() : lock_(tables().jobs_mutex), jobs_(&tables().jobs) {}

IngestRegistryLock ingest_registry_lock() { return IngestRegistryLock(); }

IngestJob* ingest_job_find(IngestJobTable& jobs, std::string_view job_id) {
  auto it = jobs.find(std::string(job_id));
  return it == jobs.end() ? nullptr : &it->second;
}

void ingest_job_insert(IngestJobTable& jobs, IngestJob job) {
  std::string id = job.id;
  jobs.insert_or_assign(std::move(id), std::move(job));
}

std::vector<IngestJob> ingest_jobs_of_scope(const IngestJobTable& jobs, std::string_view scope) {
  std::vector<IngestJob> out;
  for (const auto& [id, job] : jobs)
    if (job.scope == scope) out.push_back(job);
  return out;
}

void ingest_sort_by_created(std::vector<IngestJob>& jobs) {
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const IngestJob& a, const IngestJob& b) { return a.createdAt < b.createdAt; });
}

std::optional<IngestJob> ingest_job_copy(std::string_view job_id) {
  IngestRegistryLock lock;
  if (IngestJob* job = ingest_job_find(lock.jobs(), job_id)) return *job;
  return std::nullopt;
}

std::filesystem::path ingest_job_dir(std::string_view scope) {
  return stores::plugins_data_dir() / std::string(scope) / "ingest";
}

void ingest_jobs_hydrate(std::string_view scope) {
  Tables& t = tables();
  {
    std::lock_guard lock(t.scopes_mutex);
    if (t.loaded_scopes.contains(scope)) return;
  }
  std::vector<IngestJob> loaded;
  std::error_code ec;
  std::filesystem::directory_iterator it(ingest_job_dir(scope), ec);
  if (!ec) {
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (auto job = ingest_job_from_json(it->path())) loaded.push_back(std::move(*job));
    }
  }
  ingest_sort_by_created(loaded);
  std::lock_guard jobs_lock(t.jobs_mutex);
  for (IngestJob& job : loaded) {
    if (t.jobs.contains(job.id)) continue;
    ingest_job_reset_interrupted(job);
    ingest_job_insert(t.jobs, std::move(job));
  }
  std::lock_guard scopes_lock(t.scopes_mutex);
  t.loaded_scopes.insert(std::string(scope));
}

core::ApiError ingest_job_not_found(std::string_view job_id) {
  return core::api_error_not_found(fmt::format("ingest job {} not found", job_id));
}

std::expected<IngestJob, core::ApiError> ingest_job_get(std::string_view scope, std::string_view job_id) {
  ingest_jobs_hydrate(scope);
  std::optional<IngestJob> job = ingest_job_copy(job_id);
  if (!job || job->scope != scope) return std::unexpected(ingest_job_not_found(job_id));
  return std::move(*job);
}

void ingest_job_persist_locked(const IngestJob& job) {
  if (auto saved = ingest_job_save(ingest_job_dir(job.scope), job); !saved)
    log_event(LogLevel::warn, kIngestLogTarget, fmt::format("persist {}: {}", job.id, saved.error().message));
}

std::expected<IngestJob, core::ApiError> ingest_job_update(std::string_view job_id,
                                                           const std::function<void(IngestJob&)>& change) {
  IngestRegistryLock lock;
  IngestJob* job = ingest_job_find(lock.jobs(), job_id);
  if (!job) return std::unexpected(ingest_job_not_found(job_id));
  change(*job);
  job->updatedAt = core::now_unix_ms();
  ingest_job_persist_locked(*job);
  return *job;
}

std::shared_ptr<IngestJobControl> ingest_job_control(std::string_view job_id) {
  Tables& t = tables();
  std::lock_guard lock(t.controls_mutex);
  auto [it, inserted] = t.controls.try_emplace(std::string(job_id));
  if (inserted) it->second = std::make_shared<IngestJobControl>();
  return it->second;
}

void ingest_job_control_remove(std::string_view job_id) {
  Tables& t = tables();
  std::lock_guard lock(t.controls_mutex);
  t.controls.erase(std::string(job_id));
}

std::size_t ingest_job_reset_interrupted(IngestJob& job) {
  std::size_t count = 0;
  for (IngestItem& item : job.items) {
    if (item.state != IngestItemState::hashing && item.state != IngestItemState::packing &&
        item.state != IngestItemState::uploading)
      continue;
    item.state = IngestItemState::queued;
    item.error.reset();
    ++count;
  }
  job.running = false;
  return count;
}

CommandResult reply_ingest_job(const std::expected<IngestJob, core::ApiError>& job) {
  if (!job) return std::unexpected(Failure(job.error()));
  return reply_json(*job);
}

CommandResult reply_ingest_jobs(const std::expected<std::vector<IngestJob>, core::ApiError>& jobs) {
  if (!jobs) return std::unexpected(Failure(jobs.error()));
  return reply_json(*jobs);
}

}  // namespace novra::app::caps
