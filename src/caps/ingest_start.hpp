#pragma once
// Starting ingest jobs, running them (one job thread with 1 to 4 upload
// lanes), and bringing unfinished jobs back: resume and retry.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-core/json_read.hpp"
#include "src/app/app_handle.hpp"
#include "src/caps/ingest_registry.hpp"

namespace novra::app::caps {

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

[[nodiscard]] std::expected<IngestJob, core::ApiError> ingest_start_job(const AppHandle& app, std::string_view plugin_id,
                                                          const IngestStartReq& req,
                                                          const std::optional<std::string>& cloud_org);
// Starts the job's thread unless one owns it already.
void ingest_job_spawn(const AppHandle& app, std::string_view job_id);
// Ids of the scope's jobs that resume restarts; the caller holds the table lock.
std::vector<std::string> ingest_resume_candidates(const IngestJobTable& jobs, std::string_view scope);

[[nodiscard]] std::expected<std::vector<IngestJob>, core::ApiError> ingest_resume(const AppHandle& app, std::string_view plugin_id);
[[nodiscard]] std::expected<IngestJob, core::ApiError> ingest_retry(const AppHandle& app, std::string_view plugin_id,
                                                      std::string_view job_id);

}  // namespace novra::app::caps
