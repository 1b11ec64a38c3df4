#pragma once
// Calls of the cloud backend's database functions, "/rest/v1/rpc/<name>",
// for the allow-listed names only. The arguments pass through unchanged;
// failures become "pg:<code>: <message>[ (retry after <n>s)]".
#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-cloud/cloud_context.hpp"

namespace novra::cloud {

// permissionDenied "cloud: `<name>` is not an allowed Novra Cloud call".
[[nodiscard]] std::expected<void, core::ApiError> cloud_rpc_check_name(std::string_view name);
// The command's `args`: absent or null is the empty object; anything but an
// object is refused with "cloud: rpc args must be an object".
[[nodiscard]] std::expected<nlohmann::json, core::ApiError> cloud_rpc_args(const std::optional<nlohmann::json>& args);

// Blocking; `args` must be an object.
[[nodiscard]] std::expected<nlohmann::json, core::ApiError> cloud_rpc_call(CloudContext& cloud, std::string_view name,
                                                             const nlohmann::json& args);

}  // namespace novra::cloud
