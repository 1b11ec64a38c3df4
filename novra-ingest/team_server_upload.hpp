#pragma once
// The team server's chip file store: sending a bundle, and opening an
// uploaded file to the whole team.
#include <expected>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-net/http_client.hpp"

namespace novra::ingest {

inline constexpr std::uint64_t kServerTransferSeconds = 1800;
inline constexpr std::uint64_t kServerAclSeconds = 30;

// A team or storage server: its base address and access token.
struct TeamServerAccess {
  std::string baseUrl;
  std::string token;
};

// An HTTP client whose whole request may take `seconds`.
using TimedClientMaker = std::function<std::expected<net::HttpClient, core::ApiError>(std::uint64_t seconds)>;

// POST of the bundle, streamed from disk, to the file's address; the
// server's JSON reply unchanged. The bundle stays where it is.
[[nodiscard]] std::expected<nlohmann::json, core::ApiError> server_file_upload(const TimedClientMaker& clients,
                                                                 const TeamServerAccess& session,
                                                                 std::string_view plugin_id,
                                                                 std::string_view collection,
                                                                 std::string_view file_id, std::string_view name,
                                                                 std::string_view note,
                                                                 const std::filesystem::path& bundle);

// PUT {"mode":"team"} to the file's "/acl".
[[nodiscard]] std::expected<void, core::ApiError> server_file_set_team_acl(const TimedClientMaker& clients,
                                                             const TeamServerAccess& session,
                                                             std::string_view plugin_id,
                                                             std::string_view collection, std::string_view file_id);

}  // namespace novra::ingest
