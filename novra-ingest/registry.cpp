/*
 * Keeps ingest jobs in memory, loads a scope's saved jobs on first use and writes a job back after
 * a change. Callers get copies from copy, get and update; direct access to the table goes through
 * a Lock. Reading job files happens without a mutex held, while update saves under the table lock,
 * so saves made through it follow the order of the changes.
 */
#include "novra-ingest/registry.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "novra-core/timefmt.hpp"
#include "novra-stores/paths.hpp"

namespace novra::ingest {

// The pointer leads into the table: use it only while the table lock is held and the job has not
// been erased. Null means no such job.
IngestJob* ingest_job_find(IngestJobTable& jobs, std::string_view job_id) {
  auto it = jobs.find(std::string(job_id));
  return it == jobs.end() ? nullptr : &it->second;
}

// The id is copied first because the job is moved in the same call. A job already stored under
// that id is replaced.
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

std::filesystem::path ingest_job_dir(std::string_view scope) {
  return stores::plugins_data_dir() / std::string(scope) / "ingest";
}

core::ApiError ingest_job_not_found(std::string_view job_id) {
  return core::api_error_not_found(fmt::format("ingest job {} not found", job_id));
}

// Items in an end state keep it: hashing, uploaded, failed becomes queued, uploaded, failed, and
// the result is 1.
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

std::optional<IngestJob> IngestRegistry::copy(std::string_view job_id) {
  Lock held = lock();
  if (IngestJob* job = ingest_job_find(held.jobs(), job_id)) return *job;
  return std::nullopt;
}

void IngestRegistry::hydrate(std::string_view scope) {
  {
    std::lock_guard lock(scopes_mutex_);
    if (loaded_scopes_.contains(scope)) return;
  }
  std::vector<IngestJob> loaded;
  std::error_code ec;
  std::filesystem::directory_iterator it(ingest_job_dir(scope), ec);
  // A folder that cannot be opened, such as one that no save has created yet, counts as having no
  // jobs.
  if (!ec) {
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (auto job = ingest_job_from_json(it->path())) loaded.push_back(std::move(*job));
    }
  }
  ingest_sort_by_created(loaded);
  std::lock_guard jobs_lock(jobs_mutex_);
  for (IngestJob& job : loaded) {
    // The job in memory wins, as it may be newer than its file. This also settles two threads
    // loading the same scope at once: the second finds the ids taken.
    if (jobs_.contains(job.id)) continue;
    ingest_job_reset_interrupted(job);
    ingest_job_insert(jobs_, std::move(job));
  }
  std::lock_guard scopes_lock(scopes_mutex_);
  // Marked last, with the table still locked, so a thread that sees the mark also finds the jobs.
  loaded_scopes_.insert(std::string(scope));
}

std::expected<IngestJob, core::ApiError> IngestRegistry::get(std::string_view scope, std::string_view job_id) {
  hydrate(scope);
  std::optional<IngestJob> job = copy(job_id);
  // A job of another scope gets the same answer as one that does not exist.
  if (!job || job->scope != scope) return std::unexpected(ingest_job_not_found(job_id));
  return std::move(*job);
}

void IngestRegistry::persist_locked(const IngestJob& job) {
  auto saved = ingest_job_save(ingest_job_dir(job.scope), job);
  if (!saved && warn_) warn_(fmt::format("persist {}: {}", job.id, saved.error().message));
}

std::expected<IngestJob, core::ApiError> IngestRegistry::update(std::string_view job_id,
                                                                const std::function<void(IngestJob&)>& change) {
  Lock held = lock();
  IngestJob* job = ingest_job_find(held.jobs(), job_id);
  if (!job) return std::unexpected(ingest_job_not_found(job_id));
  // Runs with the table mutex held, which is not recursive: the callback must not call copy, get,
  // update or lock on this registry, or it deadlocks.
  change(*job);
  job->updatedAt = core::now_unix_ms();
  persist_locked(*job);
  return *job;
}

std::shared_ptr<IngestJobControl> IngestRegistry::control(std::string_view job_id) {
  std::lock_guard lock(controls_mutex_);
  auto [it, inserted] = controls_.try_emplace(std::string(job_id));
  if (inserted) it->second = std::make_shared<IngestJobControl>();
  return it->second;
}

// Drops only the registry's share. A thread that holds the pointer keeps its record, but a later
// control call for this id makes a new one with fresh flags.
void IngestRegistry::control_remove(std::string_view job_id) {
  std::lock_guard lock(controls_mutex_);
  controls_.erase(std::string(job_id));
}

}  // namespace novra::ingest
