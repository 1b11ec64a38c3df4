#pragma once
// The process-wide home of ingest jobs: the job table, the per-job control
// flags shared with the job's threads, the scopes whose saved jobs are
// loaded, and the one read-change-save step. Three independent mutexes; the
// only nesting is the job table, then the loaded scopes, at the end of a load.
#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "novra-core/api_error.hpp"
#include "platform/abort_signal.hpp"
#include "src/caps/ingest_records.hpp"
#include "src/command/command_def.hpp"

namespace novra::app::caps {

inline constexpr std::string_view kIngestLogTarget = "caps.ingest";

struct IngestJobControl {
  std::atomic<bool> cancel{false};
  std::atomic<bool> running{false};  // a job thread owns the job
  // The job task's signal, set before its lanes start: the runtime's
  // shutdown sets it, and the lanes end after the item they hold.
  std::optional<platform::AbortSignal> stop;
};

using IngestJobTable = std::unordered_map<std::string, IngestJob>;

// Exclusive access to the job table for one short step.
class IngestRegistryLock {
 public:
  IngestRegistryLock();
  IngestJobTable& jobs() { return *jobs_; }

 private:
  std::unique_lock<std::mutex> lock_;
  IngestJobTable* jobs_;
};
IngestRegistryLock ingest_registry_lock();

IngestJob* ingest_job_find(IngestJobTable& jobs, std::string_view job_id);
void ingest_job_insert(IngestJobTable& jobs, IngestJob job);
// Copies of the scope's jobs, in table order.
std::vector<IngestJob> ingest_jobs_of_scope(const IngestJobTable& jobs, std::string_view scope);
// Stable by createdAt, oldest first.
void ingest_sort_by_created(std::vector<IngestJob>& jobs);

std::optional<IngestJob> ingest_job_copy(std::string_view job_id);
// "<plugins data>/<scope>/ingest"; created by the first save.
std::filesystem::path ingest_job_dir(std::string_view scope);

// Loads the scope's saved jobs the first time it is asked in this run.
void ingest_jobs_hydrate(std::string_view scope);

core::ApiError ingest_job_not_found(std::string_view job_id);
// The job, when it exists and belongs to `scope`; loads the scope first.
std::expected<IngestJob, core::ApiError> ingest_job_get(std::string_view scope, std::string_view job_id);

// Under the table lock: applies `change`, stamps updatedAt, saves (a failed
// save is only logged) and returns a copy.
std::expected<IngestJob, core::ApiError> ingest_job_update(std::string_view job_id,
                                                           const std::function<void(IngestJob&)>& change);
// Saves a registered job while the caller holds the table lock.
void ingest_job_persist_locked(const IngestJob& job);

// The control record, created on first request.
std::shared_ptr<IngestJobControl> ingest_job_control(std::string_view job_id);
void ingest_job_control_remove(std::string_view job_id);

// Interrupted items back to queued without their error; running false.
std::size_t ingest_job_reset_interrupted(IngestJob& job);

// Command answers: the job form written compactly.
CommandResult reply_ingest_job(const std::expected<IngestJob, core::ApiError>& job);
CommandResult reply_ingest_jobs(const std::expected<std::vector<IngestJob>, core::ApiError>& jobs);

}  // namespace novra::app::caps
