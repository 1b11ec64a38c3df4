#include "src/caps/ingest_start.hpp"

#include "novra-cloud/cloud_context.hpp"
#include "novra-core/ids.hpp"
#include "novra-core/try.hpp"
#include "platform/runtime.hpp"
#include "src/app/app_state.hpp"
#include "src/app/http_client.hpp"
#include "src/app/chip_gate.hpp"
#include "novra-log/logging.hpp"
#include "src/caps/ingest_progress.hpp"
#include "novra-ingest/cloud_chip_files.hpp"
#include "src/caps/server_files_target.hpp"
#include "novra-ingest/team_server_upload.hpp"
#include "src/plugins/notify.hpp"
#include "src/vault/vault_scope_arg.hpp"

namespace novra::app::caps {

using ingest::cloud_plugin_file_to_temp;
using ingest::cloud_plugin_file_upload;
using ingest::CloudPluginFileKey;
namespace {

namespace fs = std::filesystem;
using core::ApiError;

constexpr std::string_view kCapability = "files:library";

std::expected<nlohmann::json, ApiError> upload_once(const AppHandle& app, const IngestJob& job, const IngestItem& item,
                                                    const std::string& file_id, const fs::path& bundle) {
  std::shared_ptr<AppState> state = app.state ? app.state->get<AppState>() : nullptr;
  if (!state) return std::unexpected(core::api_error_internal("application state is not managed"));
  if (job.storageServer) {
    std::optional<ServerSession> session;
    {
      std::lock_guard lock(state->storage_session->mutex);
      session = state->storage_session->value;
    }
    if (!session || session->baseUrl != *job.storageServer)
      return std::unexpected(core::error_not_signed_in_team_server());
    return ingest::server_file_upload(timed_clients(app), {session->baseUrl, session->token}, job.scope, job.coll, file_id, item.name, job.note, bundle);
  }
  if (job.cloudOrg) {
    std::shared_ptr<cloud::CloudContext> cloud_context = app.state->get<cloud::CloudContext>();
    if (!cloud_context) return std::unexpected(core::api_error_internal("the cloud client is not available"));
    CloudPluginFileKey key{*job.cloudOrg, job.scope, job.coll, file_id};
    return cloud_plugin_file_upload(*cloud_context, key, item.name, job.note, bundle, false);
  }
  auto session = TRY(plugins::team_server_session(*state));
  return ingest::server_file_upload(timed_clients(app), {session.baseUrl, session.token}, job.scope, job.coll, file_id, item.name, job.note, bundle);
}

}  // namespace

std::expected<std::shared_ptr<IngestRegistry>, ApiError> ingest_registry_of(const AppHandle& app) {
  std::shared_ptr<IngestRegistry> registry = app.state ? app.state->get<IngestRegistry>() : nullptr;
  if (!registry) return std::unexpected(core::api_error_internal("the ingest registry is not managed"));
  return registry;
}

std::expected<ingest::IngestLaneEnv, ApiError> ingest_lane_env(const AppHandle& app) {
  ingest::IngestLaneEnv env;
  env.registry = TRY(ingest_registry_of(app));
  env.hooks = app.state->get<ingest::IngestHooks>();
  env.upload = [app](const IngestJob& job, const IngestItem& item, const std::string& file_id, const fs::path& bundle) {
    return upload_once(app, job, item, file_id, bundle);
  };
  env.progress = [app](const IngestJob& job, std::optional<std::string_view> item_name) {
    ingest_progress_emit(app, job, item_name);
  };
  env.warn = [](std::string_view message) { log::log_event(log::LogLevel::warn, ingest::kIngestLogTarget, message); };
  return env;
}

std::expected<IngestJob, ApiError> ingest_start_job(const AppHandle& app, std::string_view plugin_id,
                                                    const IngestStartReq& req,
                                                    const std::optional<std::string>& cloud_org) {
  std::shared_ptr<AppState> state = app.state ? app.state->get<AppState>() : nullptr;
  if (!state) return std::unexpected(core::api_error_internal("application state is not managed"));
  std::shared_ptr<IngestRegistry> registry = TRY(ingest_registry_of(app));
  IngestTarget target = TRY(server_files_target(app, *state, plugin_id, cloud_org));
  std::string scope = TRY(vault::vault_scope_arg(plugin_id));
  registry->hydrate(scope);
  IngestJob job = TRY(ingest::ingest_new_job(scope, req));
  if (const auto* cloud_target = std::get_if<CloudTarget>(&target)) job.cloudOrg = cloud_target->company_id;
  if (const auto* company = std::get_if<CompanyServerTarget>(&target)) job.storageServer = company->session.baseUrl;

  TRY(ingest::ingest_job_save(ingest::ingest_job_dir(scope), job));
  {
    IngestRegistry::Lock lock = registry->lock();
    ingest::ingest_job_insert(lock.jobs(), job);
  }
  ingest_job_spawn(app, job.id);
  if (std::optional<IngestJob> registered = registry->copy(job.id)) return std::move(*registered);
  return job;
}

void ingest_job_spawn(const AppHandle& app, std::string_view job_id) {
  auto env = ingest_lane_env(app);
  if (!env) return;
  ingest::ingest_job_spawn(tasks_of(app).runtime(), *env, job_id);
}

std::expected<std::vector<IngestJob>, ApiError> ingest_resume(const AppHandle& app, std::string_view plugin_id) {
  TRY(chip_gate(app, plugin_id, kCapability));
  std::string scope = TRY(vault::vault_scope_arg(plugin_id));
  std::shared_ptr<IngestRegistry> registry = TRY(ingest_registry_of(app));
  registry->hydrate(scope);
  std::vector<std::string> candidates;
  {
    IngestRegistry::Lock lock = registry->lock();
    candidates = ingest::ingest_resume_candidates(lock.jobs(), scope);
  }
  for (const std::string& id : candidates) {
    (void)registry->update(id, [](IngestJob& job) { ingest::ingest_job_reset_interrupted(job); });
    ingest_job_spawn(app, id);
  }
  std::vector<IngestJob> jobs;
  {
    IngestRegistry::Lock lock = registry->lock();
    jobs = ingest::ingest_jobs_of_scope(lock.jobs(), scope);
  }
  ingest::ingest_sort_by_created(jobs);
  return jobs;
}

std::expected<IngestJob, ApiError> ingest_retry(const AppHandle& app, std::string_view plugin_id,
                                                std::string_view job_id) {
  TRY(chip_gate(app, plugin_id, kCapability));
  std::string scope = TRY(vault::vault_scope_arg(plugin_id));
  std::shared_ptr<IngestRegistry> registry = TRY(ingest_registry_of(app));
  TRY(registry->get(scope, job_id));
  registry->control(job_id)->cancel.exchange(false);
  std::size_t put_back = 0;
  TRY(registry->update(job_id, [&](IngestJob& job) {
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
  if (std::optional<IngestJob> copy = registry->copy(job_id)) return std::move(*copy);
  return std::unexpected(core::api_error_not_found("ingest job vanished"));
}

CommandResult reply_ingest_job(const std::expected<IngestJob, ApiError>& job) {
  if (!job) return std::unexpected(Failure(job.error()));
  return reply_json(*job);
}

CommandResult reply_ingest_jobs(const std::expected<std::vector<IngestJob>, ApiError>& jobs) {
  if (!jobs) return std::unexpected(Failure(jobs.error()));
  return reply_json(*jobs);
}

}  // namespace novra::app::caps
