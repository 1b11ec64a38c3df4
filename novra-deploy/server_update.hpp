#pragma once
// The update of a managed server to the picked image: upload unless the host
// has the tag, stop and back up, start the new version, wait for it to report
// its tag; a new version that fails or stays silent is replaced by the
// previous one and its databases. Old backups are pruned after a success.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-deploy/deploy_state.hpp"

namespace novra::deploy {

// Blocks for the whole change; the answer is the tag that now runs.
[[nodiscard]] std::expected<std::string, core::ApiError> deploy_update_task(const DeployState& deploy, std::string_view id,
                                                                            const std::string& tag,
                                                                            const std::filesystem::path& path);

}  // namespace novra::deploy
