/*
 * Turns the dialog's outcomes into success or an error, so that a caller can stop on a plain error
 * return.
 */
#include "novra-deploy/deploy_confirm.hpp"


namespace novra::deploy {

std::expected<void, core::ApiError> deploy_confirm(const DeployState& deploy, const std::string& title,
                                                   const std::string& message, const std::string& confirm_label) {
  if (!deploy.confirm)
    return std::unexpected(core::api_error_internal("no confirmation dialog in this shell"));
  auto answer = deploy.confirm(title, message, confirm_label);
  if (!answer) return std::unexpected(core::api_error_internal("the confirmation dialog failed: " + answer.error().message));
  // A change recognises a refusal by this text and then sends no "failed" event.
  if (!*answer) return std::unexpected(core::api_error_invalid_argument(kCancelled));
  return {};
}

}  // namespace novra::deploy
