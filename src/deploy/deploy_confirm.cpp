/*
 * Asks the user to confirm a server change through the dialog held in DeployState, and turns a
 * refusal into an error so that callers can stop on it like on any other failure.
 */
#include "src/deploy/deploy_confirm.hpp"

#include "src/deploy/deploy_state.hpp"

namespace novra::app::deploy {

std::expected<void, core::ApiError> deploy_confirm(const AppHandle& app, const std::string& title,
                                                   const std::string& message, const std::string& confirm_label) {
  auto state = app.state ? app.state->get<DeployState>() : nullptr;
  if (!state || !state->confirm)
    return std::unexpected(core::api_error_internal("no confirmation dialog in this shell"));
  auto answer = state->confirm(title, message, confirm_label);
  if (!answer) return std::unexpected(core::api_error_internal("the confirmation dialog failed: " + answer.error().text));
  // A refusal carries kCancelled as its message, which deploy_change_run compares to tell it from
  // a real failure.
  if (!*answer) return std::unexpected(core::api_error_invalid_argument(kCancelled));
  return {};
}

}  // namespace novra::app::deploy
