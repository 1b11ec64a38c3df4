#pragma once
// The question every server change asks before it touches a host.
#include <expected>
#include <string>

#include "novra-core/api_error.hpp"
#include "novra-deploy/deploy_state.hpp"

namespace novra::deploy {

// Blocks until the user answers. Declining (or closing the dialog) is
// invalidArgument "Cancelled."; a dialog that cannot be shown or gives no
// answer is internal.
[[nodiscard]] std::expected<void, core::ApiError> deploy_confirm(const DeployState& deploy, const std::string& title,
                                                                 const std::string& message,
                                                                 const std::string& confirm_label);

inline constexpr std::string_view kCancelled = "Cancelled.";

}  // namespace novra::deploy
