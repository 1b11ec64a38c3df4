#pragma once
// The ingest commands' side of the engine: the registry and lane wiring the
// caps subsystem keeps with the managed state, and the start, resume and
// retry steps behind the gate.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/api_error.hpp"
#include "novra-ingest/registry.hpp"
#include "novra-ingest/start.hpp"
#include "src/app/app_handle.hpp"
#include "src/command/command_def.hpp"

namespace novra::app::caps {

using ingest::IngestItem;
using ingest::IngestItemState;
using ingest::IngestJob;
using ingest::IngestRegistry;
using ingest::IngestStartReq;

// The managed registry; fails (internal) when the program has none.
[[nodiscard]] std::expected<std::shared_ptr<IngestRegistry>, core::ApiError> ingest_registry_of(const AppHandle& app);
// The lanes' collaborators: the managed registry and hooks, the upload to the
// job's storage, progress events and the "caps.ingest" log.
[[nodiscard]] std::expected<ingest::IngestLaneEnv, core::ApiError> ingest_lane_env(const AppHandle& app);

[[nodiscard]] std::expected<IngestJob, core::ApiError> ingest_start_job(const AppHandle& app, std::string_view plugin_id,
                                                                        const IngestStartReq& req,
                                                                        const std::optional<std::string>& cloud_org);
void ingest_job_spawn(const AppHandle& app, std::string_view job_id);
[[nodiscard]] std::expected<std::vector<IngestJob>, core::ApiError> ingest_resume(const AppHandle& app,
                                                                                  std::string_view plugin_id);
[[nodiscard]] std::expected<IngestJob, core::ApiError> ingest_retry(const AppHandle& app, std::string_view plugin_id,
                                                                    std::string_view job_id);

// Command answers: the job form written compactly.
CommandResult reply_ingest_job(const std::expected<IngestJob, core::ApiError>& job);
CommandResult reply_ingest_jobs(const std::expected<std::vector<IngestJob>, core::ApiError>& jobs);

}  // namespace novra::app::caps
