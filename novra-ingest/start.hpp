#pragma once
// Starting ingest jobs: the start request, and running a job (one job thread
// with 1 to 4 upload lanes) on the runtime that owns its task.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-core/json_read.hpp"
#include "novra-ingest/registry.hpp"
#include "novra-ingest/worker.hpp"
#include "platform/runtime.hpp"

namespace novra::ingest {

inline constexpr std::size_t kIngestMaxItems = 5000;

struct IngestStartItem {
  std::string path;
  std::string fileIdBase;
};

struct IngestStartReq {
  std::vector<IngestStartItem> items;
  std::string coll;
  std::optional<std::string> note;
  std::optional<std::map<std::string, std::string>> knownContent;
  std::optional<std::uint64_t> lanes;
  nlohmann::json meta;
};

[[nodiscard]] core::json::Result<IngestStartReq> read_ingest_start_req(core::json::ValueRef v);

// Absent: 2; 0: 1; above 4: 4.
std::uint64_t ingest_lane_count(std::optional<std::uint64_t> lanes);
// The last component under Windows path rules ("\" and "/" both separate);
// none for "..", a bare drive, a root or ".".
std::optional<std::string> ingest_path_file_name(std::string_view path);

// The job of a checked request in `scope`, its items queued; where it stores
// its files is the caller's to fill in.
[[nodiscard]] std::expected<IngestJob, core::ApiError> ingest_new_job(std::string_view scope,
                                                                      const IngestStartReq& req);

// Starts the job's thread unless one owns it already. An abortable task on
// `runtime` owns the job's lanes and joins them; the runtime's shutdown stops
// and joins it.
void ingest_job_spawn(platform::Runtime& runtime, const IngestLaneEnv& env, std::string_view job_id);
// Ids of the scope's jobs that resume restarts; the caller holds the table lock.
std::vector<std::string> ingest_resume_candidates(const IngestJobTable& jobs, std::string_view scope);

}  // namespace novra::ingest
