#include "src/caps/ingest_commands.hpp"

#include <set>

#include "novra-core/timefmt.hpp"
#include "novra-core/try.hpp"
#include "src/app/app_state.hpp"
#include "src/vault/vault_scope_arg.hpp"
#include "src/caps/ingest_asset_upload.hpp"
#include "src/caps/ingest_progress.hpp"
#include "src/caps/ingest_start.hpp"
#include "src/app/chip_gate.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"

namespace novra::app::caps {
namespace {

using core::ApiError;
using core::ApiErrorCode;

const StateSpec kAppState = state_of<AppState>("AppState");

// The gate and the scope every command starts with.
std::expected<std::string, ApiError> owned_scope(const CommandCall& c) {
  const std::string& plugin_id = c.get<std::string>("pluginId");
  TRY(chip_gate(c.app(), plugin_id, "files:library"));
  return vault::vault_scope_arg(plugin_id);
}

CommandResult ingest_list(CommandCall& c) {
  return reply_ingest_jobs([&]() -> std::expected<std::vector<IngestJob>, ApiError> {
    std::string scope = TRY(owned_scope(c));
    std::shared_ptr<IngestRegistry> registry = TRY(ingest_registry_of(c.app()));
    registry->hydrate(scope);
    std::vector<IngestJob> jobs;
    {
      IngestRegistry::Lock lock = registry->lock();
      jobs = ingest::ingest_jobs_of_scope(lock.jobs(), scope);
    }
    ingest::ingest_sort_by_created(jobs);
    return jobs;
  }());
}

CommandResult ingest_cancel(CommandCall& c) {
  return reply_ingest_job([&]() -> std::expected<IngestJob, ApiError> {
    std::string scope = TRY(owned_scope(c));
    const std::string& job_id = c.get<std::string>("jobId");
    std::shared_ptr<IngestRegistry> registry = TRY(ingest_registry_of(c.app()));
    TRY(registry->get(scope, job_id));
    registry->control(job_id)->cancel.exchange(true);
    IngestJob copy = TRY(registry->update(job_id, [](IngestJob& job) {
      const std::int64_t t = core::now_unix_ms();
      job.cancelled = true;
      for (IngestItem& item : job.items) {
        if (item.state != IngestItemState::queued) continue;
        item.state = IngestItemState::cancelled;
        item.updatedAt = t;
      }
    }));
    ingest_progress_emit(c.app(), copy, std::nullopt);
    return copy;
  }());
}

CommandResult ingest_ack(CommandCall& c) {
  return reply_ingest_job([&]() -> std::expected<IngestJob, ApiError> {
    std::string scope = TRY(owned_scope(c));
    const std::string& job_id = c.get<std::string>("jobId");
    const auto& ids = c.get<std::vector<std::string>>("itemIds");
    const std::set<std::string, std::less<>> wanted(ids.begin(), ids.end());
    std::shared_ptr<IngestRegistry> registry = TRY(ingest_registry_of(c.app()));
    TRY(registry->get(scope, job_id));
    return registry->update(job_id, [&](IngestJob& job) {
      const std::int64_t t = core::now_unix_ms();
      for (IngestItem& item : job.items) {
        if (item.state != IngestItemState::uploaded || !wanted.contains(item.id)) continue;
        item.state = IngestItemState::done;
        item.updatedAt = t;
      }
    });
  }());
}

CommandResult ingest_remove(CommandCall& c) {
  auto removed = [&]() -> std::expected<void, ApiError> {
    std::string scope = TRY(owned_scope(c));
    const std::string& job_id = c.get<std::string>("jobId");
    std::shared_ptr<IngestRegistry> registry = TRY(ingest_registry_of(c.app()));
    IngestJob job = TRY(registry->get(scope, job_id));
    const ApiError busy = core::api_error_busy("ingest job is still running \u2014 cancel it first");
    if (job.running) return std::unexpected(busy);
    if (registry->control(job_id)->running.load()) return std::unexpected(busy);
    {
      IngestRegistry::Lock lock = registry->lock();
      lock.jobs().erase(job_id);
    }
    registry->control_remove(job_id);
    std::error_code ec;
    std::filesystem::remove(ingest::ingest_job_dir(scope) / (job_id + ".json"), ec);
    return {};
  }();
  if (!removed) return std::unexpected(Failure(removed.error()));
  return Reply::null();
}

CommandResult ingest_start(CommandCall& c) {
  return reply_ingest_job(ingest_start_job(c.app(), c.get<std::string>("pluginId"), c.get<IngestStartReq>("req"),
                                           c.opt<std::string>("cloudOrg")));
}

CommandResult ingest_resume_command(CommandCall& c) {
  return reply_ingest_jobs(ingest_resume(c.app(), c.get<std::string>("pluginId")));
}

CommandResult ingest_retry_command(CommandCall& c) {
  return reply_ingest_job(ingest_retry(c.app(), c.get<std::string>("pluginId"), c.get<std::string>("jobId")));
}

}  // namespace

void register_ingest_commands(CommandTable& table) {
  const ArgSpec plugin{"pluginId", ArgKind::text};
  const ArgSpec job{"jobId", ArgKind::text};
  table.add(CommandDef{.name = "caps_ingest_start",
                       .args = {plugin,
                                {"req", ArgKind::object, false, decode_with(ingest::read_ingest_start_req)},
                                {"cloudOrg", ArgKind::text, true}},
                       .state = kAppState,
                       .body = ingest_start});
  table.add(CommandDef{.name = "caps_ingest_list", .args = {plugin}, .state = kAppState, .body = ingest_list});
  table.add(CommandDef{.name = "caps_ingest_resume", .args = {plugin}, .state = kAppState, .body = ingest_resume_command});
  table.add(CommandDef{.name = "caps_ingest_cancel", .args = {plugin, job}, .state = kAppState, .body = ingest_cancel});
  table.add(CommandDef{.name = "caps_ingest_retry", .args = {plugin, job}, .state = kAppState, .body = ingest_retry_command});
  table.add(CommandDef{.name = "caps_ingest_ack",
                       .args = {plugin, job, {"itemIds", ArgKind::list}},
                       .state = kAppState,
                       .body = ingest_ack});
  table.add(CommandDef{.name = "caps_ingest_remove", .args = {plugin, job}, .state = kAppState, .body = ingest_remove});
  register_asset_upload_command(table);
}

}  // namespace novra::app::caps
