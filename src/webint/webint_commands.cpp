#include "src/webint/webint_commands.hpp"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "novra-caps/blob_pool.hpp"
#include "novra-caps/chip_secrets.hpp"
#include "novra-caps/oauth_tokens.hpp"
#include "novra-core/try.hpp"
#include "novra-core/text.hpp"
#include "platform/runtime.hpp"
#include "src/app/chip_gate.hpp"
#include "novra-log/logging.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "novra-webint/app_launch.hpp"
#include "novra-webint/blob_fetch.hpp"
#include "novra-webint/http_fetch.hpp"
#include "novra-webint/mcp_client.hpp"
#include "novra-webint/mcp_registry.hpp"
#include "novra-webint/oauth_connect.hpp"
#include "novra-webint/token_post.hpp"
#include "novra-webint/web_env.hpp"
#include "src/webint/webint_context.hpp"

namespace novra::app::webint {
namespace {

std::uint64_t system_unix_secs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The URL and its host, as every fetch reads them before asking the gate.
std::expected<WebUrl, core::ApiError> url_with_host(std::string_view text) {
  auto url = web_url_parse(text);
  if (!url) return std::unexpected(core::api_error_invalid_argument("bad url: " + url.error().text));
  if (url->host.empty()) return std::unexpected(core::api_error_invalid_argument("url has no host"));
  return std::move(*url);
}

// The shell's opener, its failure worded for the flow's report.
std::function<std::expected<void, WebintError>(const std::string&)> browser_opener(
    const std::function<std::expected<void, novra::shell::ShellError>(const std::string&)>& open) {
  if (!open) return {};
  return [open](const std::string& url) -> std::expected<void, WebintError> {
    auto opened = open(url);
    if (!opened) return std::unexpected(WebintError{std::move(opened).error().text});
    return {};
  };
}

HostCheck host_gate(const CommandCall& c) {
  return [&app = c.app(), id = plugin_id(c)](std::string_view host) { return chip_gate(app, id, "http:" + std::string(host)); };
}

void register_fetch(CommandTable& table, const std::shared_ptr<WebintContext>& context) {
  table.add(CommandDef{.name = "caps_http_fetch",
                       .args = {{"pluginId", ArgKind::text}, {"req", ArgKind::json}},
                       .runs = Runs::async_blocking,
                       .body = [context](CommandCall& c) -> CommandResult {
                         auto request = http_request_from(c.get<nlohmann::json>("req"));
                         if (!request) return std::unexpected(core::api_error_invalid_argument("bad http request: " + request.error().text));
                         auto url = TRY(url_with_host(request->url));
                         HostCheck gate = host_gate(c);
                         TRY(gate(url.host));
                         auto response = TRY(http_fetch_run(context->env, gate, plugin_id(c), *request, url));
                         return Reply::json_text(http_fetch_response_json(response));
                       }});
  table.add(CommandDef{.name = "caps_http_fetch_to_blob",
                       .args = {{"pluginId", ArgKind::text}, {"url", ArgKind::text}, {"auth", ArgKind::json, true}},
                       .runs = Runs::async_blocking,
                       .body = [context](CommandCall& c) -> CommandResult {
                         auto url = TRY(url_with_host(c.get<std::string>("url")));
                         url.text = c.get<std::string>("url");
                         HostCheck gate = host_gate(c);
                         TRY(gate(url.host));
                         TRY(chip_gate(c.app(), plugin_id(c), "blob:write"));
                         std::optional<HttpAuth> auth;
                         if (const auto* given = c.find<nlohmann::json>("auth"); given && !given->is_null()) {
                           auto read = http_auth_from(*given);
                           if (!read) return std::unexpected(core::api_error_invalid_argument("bad auth: " + read.error().text));
                           auth = std::move(*read);
                         }
                         auto id = TRY(http_fetch_to_blob_run(context->env, gate, novra::caps::blob_pool_dir(), plugin_id(c), url, auth));
                         return reply_json(id);
                       }});
}

std::expected<void, core::ApiError> provider_check(const CommandCall& c) {
  const std::string& provider = c.get<std::string>("provider");
  if (provider.empty() || provider.size() > 128)
    return std::unexpected(core::api_error_invalid_argument("provider must be 1..=128 chars"));
  return chip_gate(c.app(), plugin_id(c), "oauth:" + provider);
}

std::string oauth_status_json(const std::optional<novra::caps::TokenBundle>& bundle) {
  nlohmann::ordered_json out;
  out["connected"] = bundle.has_value();
  if (bundle) out["expiresAt"] = bundle->expiry;
  if (bundle && bundle->account) out["account"] = *bundle->account;
  return out.dump();
}

void register_oauth(CommandTable& table, const std::shared_ptr<WebintContext>& context) {
  table.add(CommandDef{.name = "caps_oauth_connect",
                       .args = {{"pluginId", ArgKind::text}, {"provider", ArgKind::text}, {"config", ArgKind::json}},
                       .runs = Runs::async_blocking,
                       .body = [context](CommandCall& c) -> CommandResult {
                         TRY(provider_check(c));
                         auto config = oauth_config_from(c.get<nlohmann::json>("config"));
                         if (!config) return std::unexpected(core::api_error_invalid_argument("bad oauth config: " + config.error().text));
                         const platform::AbortSignal stop = tasks_of(c.app()).runtime().shutdown_signal();
                         OAuthFlowEnv flow{&context->tokens, context->services.client, browser_opener(context->services.open_url),
                                           context->services.oauth_window, &stop};
                         auto expiry = TRY(oauth_connect_flow(flow, plugin_id(c), c.get<std::string>("provider"), *config));
                         return Reply::json_text(oauth_status_json(novra::caps::TokenBundle{.expiry = expiry}));
                       }});
  table.add(CommandDef{.name = "caps_oauth_status",
                       .args = {{"pluginId", ArgKind::text}, {"provider", ArgKind::text}},
                       .body = [context](CommandCall& c) -> CommandResult {
                         TRY(provider_check(c));
                         return Reply::json_text(oauth_status_json(novra::caps::oauth_bundle_load(
                             *context->services.credentials, plugin_id(c), c.get<std::string>("provider"))));
                       }});
  table.add(CommandDef{.name = "caps_oauth_disconnect",
                       .args = {{"pluginId", ArgKind::text}, {"provider", ArgKind::text}},
                       .body = [context](CommandCall& c) -> CommandResult {
                         TRY(provider_check(c));
                         const std::string& provider = c.get<std::string>("provider");
                         auto held = context->tokens.lock_grant(plugin_id(c), provider);
                         TRY(novra::caps::plugin_keychain_delete(*context->services.credentials, plugin_id(c),
                                                                 novra::caps::oauth_account(provider)));
                         return Reply::null();
                       }});
}

void register_launch(CommandTable& table) {
  table.add(CommandDef{.name = "caps_bridge_launch",
                       .args = {{"pluginId", ArgKind::text}, {"name", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = [](CommandCall& c) -> CommandResult {
                         const std::string& name = c.get<std::string>("name");
                         TRY(chip_gate(c.app(), plugin_id(c), "proc:" + name));
                         const LaunchableApp* app = launchable_app(name);
                         if (!app) return std::unexpected(core::api_error_not_found("'" + name + "' is not a known launchable process"));
                         TRY(bridge_launch_run(*app, tasks_of(c.app()).runtime()));
                         return Reply::null();
                       }});
}

// The registered servers, read from the environment on first use, then kept.
const McpRegistry& mcp_servers_config() {
  static const McpRegistry registry = [] {
    const char* text = std::getenv("NOVRA_MCP_SERVERS");
    if (!text || !core::valid_utf8(text)) return McpRegistry{};
    auto parsed = mcp_registry_parse(text);
    if (parsed) return std::move(*parsed);
    log::log_event(log::LogLevel::warn, "caps.mcp",
              fmt::format("ignoring invalid NOVRA_MCP_SERVERS ({}); no MCP servers registered", parsed.error().text));
    return McpRegistry{};
  }();
  return registry;
}

// A session's options: the program's client without a user agent.
McpOptions mcp_options(const WebintContext& context) {
  return McpOptions{.client = [http = context.services.http] { return http->agent(std::nullopt); }};
}

std::expected<McpServerConfig, core::ApiError> mcp_server_resolve(const CommandCall& c, const WebintContext& context) {
  auto grants = plugin_grant_set(c.app(), plugin_id(c));
  if (!grants) return std::unexpected(novra::caps::error_not_installed(plugin_id(c)));
  const std::string& server = c.get<std::string>("serverId");
  const std::string capability = "mcp:" + server;
  if (!grants->contains(capability))
    return std::unexpected(core::api_error_permission_denied("plugin did not declare the '" + capability + "' capability"));
  const McpRegistry& registry = context.services.mcp_servers ? *context.services.mcp_servers : mcp_servers_config();
  auto it = registry.find(server);
  if (it == registry.end())
    return std::unexpected(core::api_error_not_found("MCP server '" + server + "' is not registered in host config"));
  return it->second;
}

void register_mcp(CommandTable& table, const std::shared_ptr<WebintContext>& context) {
  table.add(CommandDef{.name = "caps_mcp_list_tools",
                       .args = {{"pluginId", ArgKind::text}, {"serverId", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = [context](CommandCall& c) -> CommandResult {
                         auto config = TRY(mcp_server_resolve(c, *context));
                         auto tools = TRY(mcp_list_tools_run(config, mcp_options(*context)));
                         return Reply::json_text(tools.dump());
                       }});
  table.add(CommandDef{.name = "caps_mcp_call",
                       .args = {{"pluginId", ArgKind::text},
                                {"serverId", ArgKind::text},
                                {"tool", ArgKind::text},
                                {"args", ArgKind::json, false, {}, true}},
                       .runs = Runs::async_blocking,
                       .body = [context](CommandCall& c) -> CommandResult {
                         auto config = TRY(mcp_server_resolve(c, *context));
                         auto result = TRY(mcp_call_tool_run(config, c.get<std::string>("tool"), c.get<nlohmann::json>("args"), mcp_options(*context)));
                         return Reply::json_text(result.dump());
                       }});
}

}  // namespace

WebintHooks register_webint_commands(CommandTable& table, WebintServices services) {
  if (!services.credentials) return {};
  if (!services.client) services.client = [http = services.http] { return http->agent(std::nullopt); };
  auto context = std::make_shared<WebintContext>(std::move(services), system_unix_secs);
  register_fetch(table, context);
  register_oauth(table, context);
  register_team_commands(table, context);
  register_launch(table);
  register_mcp(table, context);
  register_bridge_commands(table, context);
  const std::weak_ptr<WebintContext> weak = context;
  return WebintHooks{
      .chip_removed = [weak](const std::string& chip_id) {
        if (auto live = weak.lock()) live->bridges.close_chip(chip_id);
      },
      .chips_disabled = [weak](const std::vector<std::string>& chip_ids) {
        if (auto live = weak.lock())
          for (const auto& id : chip_ids) live->bridges.close_chip(id);
      }};
}

}  // namespace novra::app::webint
