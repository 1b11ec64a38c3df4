#pragma once
// This instance's entry in the discovery document: written when a server
// starts listening, removed when it stops.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "novra-mcp/mcp_context.hpp"
#include "novra-mcp/mcp_error.hpp"
#include "novra-mcp/mcp_types.hpp"

namespace novra::mcp {

// Confirms the session with the gate, then replaces this process's entries
// with one for `port` and `token`. Answers the session it published for.
[[nodiscard]] std::expected<McpSession, McpError> mcp_discovery_publish(McpContext& ctx, const std::string& token,
                                                                        std::uint16_t port);
// Removes this process's entry for `port`; failures end it silently.
void mcp_discovery_unpublish(const std::filesystem::path& doc, std::uint16_t port);
// Every entry of this process out of the discovery document (the exit of the
// event loop, a local-data wipe); the failure text when it could not be done.
[[nodiscard]] std::expected<void, McpError> mcp_discovery_remove_own_entries(const std::filesystem::path& doc);

}  // namespace novra::mcp
