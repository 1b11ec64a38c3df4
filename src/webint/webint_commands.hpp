#pragma once
// The chip-facing web commands: HTTP fetch, the download into the blob
// pool, OAuth accounts, webhooks, wiki requests, program launch and MCP
// servers. Each checks the calling chip's grants before anything is sent; the
// engines beneath check every later hop again.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "novra-core/api_error.hpp"
#include "platform/credential_store.hpp"
#include "shell/shell_error.hpp"
#include "src/app/http_client.hpp"
#include "novra-webint/mcp_registry.hpp"

namespace novra::app {
class CommandTable;
}

namespace novra::app::webint {

using novra::webint::McpRegistry;

struct WebintServices {
  // Where the chips' secrets and OAuth grants live; never a plain file.
  std::shared_ptr<platform::CredentialStore> credentials;
  // The program's HTTP clients (through the studio VPN while it runs).
  std::shared_ptr<HttpClients> http = std::make_shared<HttpClients>();
  // The client of every request; tests trust their own authority here. None:
  // http's client without a user agent.
  std::function<std::expected<HttpClient, core::ApiError>()> client;
  // Unix seconds, for token expiry.
  std::function<std::uint64_t()> now_secs;
  // Opens an http(s) URL in the user's browser (the OAuth consent page).
  std::function<std::expected<void, novra::shell::ShellError>(const std::string& url)> open_url;
  // How long a connect waits for the provider's redirect.
  std::chrono::milliseconds oauth_window = std::chrono::seconds(180);
  // The MCP servers chips may reach; NOVRA_MCP_SERVERS when not given.
  std::optional<McpRegistry> mcp_servers;
};

// What the rest of the program tells the web commands.
struct WebintHooks {
  // A chip left the machine: its bridge sessions end.
  std::function<void(const std::string& chip_id)> chip_removed;
  // Chips switched off: their bridge sessions end as well.
  std::function<void(const std::vector<std::string>& chip_ids)> chips_disabled;
};

WebintHooks register_webint_commands(CommandTable& table, WebintServices services);

}  // namespace novra::app::webint
