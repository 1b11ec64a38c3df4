#include "src/mcp/mcp_commands.hpp"

#include <fstream>

#include "novra-core/text.hpp"
#include "novra-stores/paths.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/app/logging.hpp"
#include "src/mcp/app_bridge.hpp"
#include "src/mcp/mcp_state.hpp"

namespace novra::app::mcp {

namespace {

using core::ApiErrorCode;
using core::api_error_internal;
using core::api_error_invalid_argument;

CommandResult json_reply(const std::string& text) { return Reply::json_text(text); }

void persist_pref(bool enabled) {
  const std::filesystem::path path = stores::agent_mcp_pref_path();
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string text = mcp_pref_text(enabled);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (out) out.flush();
  if (!out) {
    const std::string why = std::strerror(errno);
    log_event(LogLevel::warn, kLogTarget, "persist agent-mcp pref: " + path.string() + ": " + why);
  }
}

CommandResult agent_mcp_status(CommandCall& c) { return json_reply(mcp_status_to_json(mcp_status_collect(c.app()))); }

CommandResult agent_mcp_set_enabled(CommandCall& c) {
  const bool enabled = c.get<bool>("enabled");
  auto state = mcp_state_of(c.app());
  if (!state) return std::unexpected(Failure(api_error_internal("McpState is not managed")));
  state->enabled.exchange(enabled);
  persist_pref(enabled);
  if (enabled) mcp_ensure_running(c.app());
  else mcp_stop(c.app(), "disabled from Settings");
  return json_reply(mcp_status_to_json(mcp_status_collect(c.app())));
}

CommandResult agent_mcp_connection_json(CommandCall& c) {
  auto state = mcp_state_of(c.app());
  std::optional<std::string> text;
  if (state) {
    std::lock_guard lock(state->running.mutex);
    if (const auto& record = state->running.value) {
      nlohmann::json config = {
          {"mcpServers",
           {{"novra",
             {{"headers", {{"Authorization", "Bearer " + record->token}}},
              {"type", "http"},
              {"url", "http://127.0.0.1:" + std::to_string(record->port) + "/mcp"}}}}}};
      text = config.dump(2);
    }
  }
  if (!text)
    return std::unexpected(Failure(api_error_invalid_argument("App MCP is not listening - enable Agent Access and sign in first")));
  return reply_json(*text);
}

CommandResult agent_mcp_set_cloud_company(CommandCall& c) {
  auto state = mcp_state_of(c.app());
  if (!state) return Reply::null();
  std::optional<CloudUser> user = cloud_session_user(c.app());
  std::optional<std::string> org = c.opt<std::string>("orgId");
  std::optional<McpCloudCompany> next;
  if (org && user) {
    std::string trimmed(core::unicode_trim(*org));
    if (!trimmed.empty())
      next = McpCloudCompany{user->user_id, std::move(trimmed), c.opt<std::string>("name"), c.opt<std::string>("role")};
  }
  std::lock_guard lock(state->cloud_company.mutex);
  state->cloud_company.value = std::move(next);
  return Reply::null();
}

CommandResult app_bridge_reply(CommandCall& c) {
  mcp_bridge_deliver(c.app(), c.get<std::string>("requestId"), c.opt<nlohmann::json>("ok"),
                     c.opt<std::string>("error"));
  return Reply::null();
}

}  // namespace

McpStatus mcp_status_collect(const AppHandle& app) {
  McpStatus status;
  std::optional<McpSession> session = mcp_session_snapshot(app);
  status.signedIn = session.has_value();
  if (session) status.session = std::string(session_kind_name(session->kind));
  auto state = mcp_state_of(app);
  if (state) {
    std::lock_guard lock(state->running.mutex);
    status.enabled = state->enabled.load();
    status.listening = state->running.value.has_value();
    if (state->running.value) status.port = state->running.value->port;
  }
  status.discoveryFile = stores::discovery_path().string();
  return status;
}

std::string mcp_status_to_json(const McpStatus& s) {
  core::json::Writer w(core::json::Style::Compact);
  w.begin_object().member("enabled", s.enabled).member("listening", s.listening);
  if (s.port) w.member("port", static_cast<std::uint64_t>(*s.port));
  w.member("signedIn", s.signedIn).member_opt("session", s.session).member("discoveryFile", s.discoveryFile);
  w.end_object();
  auto text = std::move(w).finish();
  return text ? *text : std::string("null");
}

std::string mcp_pref_text(bool enabled) { return std::string("{\n  \"enabled\": ") + (enabled ? "true" : "false") + "\n}"; }

void register_mcp_commands(CommandTable& table) {
  table.add(CommandDef{.name = "agent_mcp_status", .runs = Runs::sync, .body = agent_mcp_status});
  table.add(CommandDef{.name = "agent_mcp_set_enabled",
                       .args = {{"enabled", ArgKind::boolean}},
                       .runs = Runs::sync,
                       .body = agent_mcp_set_enabled});
  table.add(CommandDef{.name = "agent_mcp_connection_json", .runs = Runs::sync, .body = agent_mcp_connection_json});
  table.add(CommandDef{.name = "agent_mcp_set_cloud_company",
                       .args = {{"orgId", ArgKind::text, true}, {"name", ArgKind::text, true}, {"role", ArgKind::text, true}},
                       .runs = Runs::sync,
                       .body = agent_mcp_set_cloud_company});
  table.add(CommandDef{.name = "app_bridge_reply",
                       .args = {{"requestId", ArgKind::text}, {"ok", ArgKind::json, true}, {"error", ArgKind::text, true}},
                       .runs = Runs::sync,
                       .body = app_bridge_reply});
}

}  // namespace novra::app::mcp
