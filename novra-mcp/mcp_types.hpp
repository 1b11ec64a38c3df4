#pragma once
// The sessions the App MCP server acts for and the identity a request acts as.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/build_info.hpp"

namespace novra::mcp {

using core::app_version;
inline constexpr std::string_view kBuildType = "release";
inline constexpr std::string_view kLogTarget = "mcp";

enum class McpSessionKind : std::uint8_t { studio, cloud };

std::string_view session_kind_name(McpSessionKind kind);

// studio: the team-server URL exactly as stored; cloud: the cloud user id.
struct McpSession {
  McpSessionKind kind = McpSessionKind::studio;
  std::string identity;

  bool operator==(const McpSession&) const = default;
};

struct McpCloudCompany {
  std::string userId;  // the cloud user signed in when it was chosen
  std::string orgId;   // trimmed, never empty
  std::optional<std::string> name;
  std::optional<std::string> role;

  bool operator==(const McpCloudCompany&) const = default;
};

struct McpCompanyView {
  std::string orgId;
  std::optional<std::string> name;
  std::optional<std::string> role;

  bool operator==(const McpCompanyView&) const = default;
};

struct McpIdentity {
  std::string username;
  std::string displayName;
  std::optional<std::string> email;
  std::optional<McpCompanyView> company;
  McpSessionKind kind = McpSessionKind::studio;

  bool operator==(const McpIdentity&) const = default;
};

}  // namespace novra::mcp
