#pragma once
// The team server's chip file store: sending a bundle, and opening an
// uploaded file to the whole team.
#include <expected>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "src/caps/server_files_target.hpp"

namespace novra::app::caps {

inline constexpr std::uint64_t kServerTransferSeconds = 1800;
inline constexpr std::uint64_t kServerAclSeconds = 30;

// POST of the bundle, streamed from disk, to the file's address; the
// server's JSON reply unchanged. The bundle stays where it is.
[[nodiscard]] std::expected<nlohmann::json, core::ApiError> server_file_upload(const TeamServerSession& session,
                                                                 std::string_view plugin_id,
                                                                 std::string_view collection,
                                                                 std::string_view file_id, std::string_view name,
                                                                 std::string_view note,
                                                                 const std::filesystem::path& bundle);

// PUT {"mode":"team"} to the file's "/acl".
[[nodiscard]] std::expected<void, core::ApiError> server_file_set_team_acl(const TeamServerSession& session,
                                                             std::string_view plugin_id,
                                                             std::string_view collection, std::string_view file_id);

}  // namespace novra::app::caps
