#pragma once
// Streams a saved server image into `docker load` on the host through ssh's
// standard input, 256 KiB at a time, with an "upload" event each time the
// whole-number percentage moves.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "novra-core/api_error.hpp"
#include "novra-deploy/deploy_change.hpp"

namespace novra::deploy {

inline constexpr std::size_t kUploadChunk = 262144;

// Success once the host's load names "novra-server:<tag>".
[[nodiscard]] std::expected<void, core::ApiError> deploy_upload_image(const DeployContext& ctx,
                                                                      const std::filesystem::path& path,
                                                                      const std::string& tag);

}  // namespace novra::deploy
