/*
 * Connects the deployment library's state to the application by filling its callbacks, and finds
 * that state again for the command bodies. deploy_state_wire has to run before a task relies on
 * those links.
 */
#include "src/deploy/app_deploy.hpp"

#include "novra-core/ids.hpp"
#include "novra-core/try.hpp"
#include "src/app/app_state.hpp"
#include "src/app/http_client.hpp"
#include "novra-log/logging.hpp"
#include "src/plugins/notify.hpp"

namespace novra::app::deploy {

using novra::deploy::DeployState;
using novra::deploy::TeamServerSession;

void deploy_state_wire(DeployState& state, AppHandle& app) {
  // The callbacks capture this pointer, not a copy, so the handle must stay at its address as long
  // as they can be called.
  AppHandle* handle = &app;
  state.team_session = [handle]() -> std::expected<TeamServerSession, core::ApiError> {
    // Looked up at each call, so a task sees the session of that moment. With no AppState the
    // answer is the same "not signed in" error as without a session.
    auto app_state = handle->state ? handle->state->get<AppState>() : nullptr;
    if (!app_state) return std::unexpected(core::error_not_signed_in_team_server());
    const ServerSession session = TRY(plugins::team_server_session(*app_state));
    return TeamServerSession{session.baseUrl, session.token};
  };
  state.http_client = timed_clients(app);
  state.emit_progress = [handle](std::string payload) {
    // With no event sink the progress payload is dropped and the task goes on.
    if (handle->events) handle->events->emit("server-deploy-progress", std::move(payload));
  };
  state.warn = [](std::string_view message) { log::log_event(log::LogLevel::warn, "server_deploy", std::string(message)); };
}

std::expected<std::shared_ptr<DeployState>, core::ApiError> deploy_state_of(const AppHandle& app) {
  auto state = app.state ? app.state->get<DeployState>() : nullptr;
  if (!state) return std::unexpected(core::api_error_internal("DeployState is not managed"));
  return state;
}

}  // namespace novra::app::deploy
