#pragma once
// The session gate: confirms with the issuer (the cloud's user record, the
// team server's /v1/me) that the session the server acts for still stands,
// before anything is done on its behalf. A confirmed verdict is reused for
// 45 s and rides out 90 s without the network; a refusal stops the server.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "novra-mcp/mcp_context.hpp"
#include "novra-mcp/mcp_error.hpp"
#include "novra-mcp/mcp_types.hpp"

namespace novra::mcp {

inline constexpr std::uint64_t kGateFreshMs = 45000;
inline constexpr std::uint64_t kGateGraceMs = 90000;
inline constexpr std::uint64_t kGateStudioTimeoutSecs = 10;
inline constexpr std::size_t kGateDetailChars = 120;

enum class McpGateFailureKind : std::uint8_t { not_signed_in, refused, offline };

struct McpGateFailure {
  McpGateFailureKind kind = McpGateFailureKind::not_signed_in;
  std::string message;
};

// A team-server session wins over a cloud session.
std::optional<McpSession> mcp_session_snapshot(const McpHost& host);

std::optional<McpIdentity> gate_cache_lookup(const McpGateCacheEntry& entry, const McpSession& key,
                                             std::uint64_t now_ms, std::uint64_t max_age_ms);

// The identity a cloud user record or a team server's /v1/me record names;
// the failure text when the record has no usable id.
[[nodiscard]] std::expected<McpIdentity, McpError> cloud_identity_from(const nlohmann::json& user);
[[nodiscard]] std::expected<McpIdentity, McpError> studio_identity_from(const nlohmann::json& me);

// Trimmed and cut to its first 120 characters (not bytes).
std::string gate_refusal_detail(std::string_view body);

// Blocks on the network; callers run it on a blocking thread.
[[nodiscard]] std::expected<McpIdentity, McpGateFailure> mcp_gate_check(McpContext& ctx);

}  // namespace novra::mcp
