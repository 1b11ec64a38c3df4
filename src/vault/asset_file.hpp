#pragma once
// A chip's asset id to the asset's local file, for capabilities that read the
// bytes and have passed their own gate already.
#include <expected>
#include <filesystem>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "src/app/app_handle.hpp"

namespace novra::app::vault {

// The chip's scope from its id, then the file, which must be a local regular
// file whose reading cannot start a cloud download.
[[nodiscard]] std::expected<std::filesystem::path, core::ApiError> vault_resolve_asset_file(AppHandle& app,
                                                                              std::string_view plugin_id,
                                                                              std::string_view asset_id);

}  // namespace novra::app::vault
