#pragma once
// The home of ingest jobs: the job table, the per-job control flags shared
// with the job's threads, the scopes whose saved jobs are loaded, and the one
// read-change-save step. The caps subsystem owns one registry; its job
// threads hold it while they run. Three independent mutexes; the only
// nesting is the job table, then the loaded scopes, at the end of a load.
#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "novra-core/api_error.hpp"
#include "platform/abort_signal.hpp"
#include "novra-ingest/records.hpp"

namespace novra::ingest {

inline constexpr std::string_view kIngestLogTarget = "caps.ingest";

struct IngestJobControl {
  std::atomic<bool> cancel{false};
  std::atomic<bool> running{false};  // a job thread owns the job
  // The job task's signal, set before its lanes start: the runtime's
  // shutdown sets it, and the lanes end after the item they hold.
  std::optional<platform::AbortSignal> stop;
};

using IngestJobTable = std::unordered_map<std::string, IngestJob>;

// Where the registry reports what it cannot do but need not fail for (a job
// file that could not be saved).
using IngestWarn = std::function<void(std::string_view message)>;

IngestJob* ingest_job_find(IngestJobTable& jobs, std::string_view job_id);
void ingest_job_insert(IngestJobTable& jobs, IngestJob job);
// Copies of the scope's jobs, in table order.
std::vector<IngestJob> ingest_jobs_of_scope(const IngestJobTable& jobs, std::string_view scope);
// Stable by createdAt, oldest first.
void ingest_sort_by_created(std::vector<IngestJob>& jobs);
// "<plugins data>/<scope>/ingest"; created by the first save.
std::filesystem::path ingest_job_dir(std::string_view scope);
core::ApiError ingest_job_not_found(std::string_view job_id);
// Interrupted items back to queued without their error; running false.
std::size_t ingest_job_reset_interrupted(IngestJob& job);

class IngestRegistry {
 public:
  explicit IngestRegistry(IngestWarn warn = {}) : warn_(std::move(warn)) {}
  IngestRegistry(const IngestRegistry&) = delete;
  IngestRegistry& operator=(const IngestRegistry&) = delete;

  // Exclusive access to the job table for one short step.
  class Lock {
   public:
    explicit Lock(IngestRegistry& registry) : lock_(registry.jobs_mutex_), jobs_(&registry.jobs_) {}
    IngestJobTable& jobs() { return *jobs_; }

   private:
    std::unique_lock<std::mutex> lock_;
    IngestJobTable* jobs_;
  };
  Lock lock() { return Lock(*this); }

  std::optional<IngestJob> copy(std::string_view job_id);
  // Loads the scope's saved jobs the first time it is asked.
  void hydrate(std::string_view scope);
  // The job, when it exists and belongs to `scope`; loads the scope first.
  [[nodiscard]] std::expected<IngestJob, core::ApiError> get(std::string_view scope, std::string_view job_id);
  // Under the table lock: applies `change`, stamps updatedAt, saves (a failed
  // save is only reported) and returns a copy.
  [[nodiscard]] std::expected<IngestJob, core::ApiError> update(std::string_view job_id,
                                                                const std::function<void(IngestJob&)>& change);
  // Saves a registered job while the caller holds the table lock.
  void persist_locked(const IngestJob& job);

  // The control record, created on first request.
  std::shared_ptr<IngestJobControl> control(std::string_view job_id);
  void control_remove(std::string_view job_id);

 private:
  IngestWarn warn_;
  std::mutex jobs_mutex_;  // guards jobs_
  IngestJobTable jobs_;
  std::mutex controls_mutex_;  // guards controls_
  std::unordered_map<std::string, std::shared_ptr<IngestJobControl>> controls_;
  std::mutex scopes_mutex_;  // guards loaded_scopes_
  std::set<std::string, std::less<>> loaded_scopes_;
};

}  // namespace novra::ingest
