// The eight tools behind tools/call.
#include <algorithm>

#include "novra-core/text.hpp"
#include "novra-mcp/app_bridge.hpp"
#include "novra-mcp/host_ops.hpp"
#include "novra-mcp/rpc_dispatch.hpp"

namespace novra::mcp {

namespace {

using json = nlohmann::json;

// The newest records fetched from the host, before the level filter. It is also the highest limit,
// so a rare level can yield fewer entries than asked for although older ones exist.
constexpr std::size_t kLogsConsidered = 1000;
constexpr std::size_t kLogsDefault = 200;
// Counted in bytes of message and module plus a flat overhead per entry. A 100-byte message from a
// 4-byte module costs 100 + 4 + 48 = 152.
constexpr std::size_t kLogsBudget = 262144;
constexpr std::size_t kLogEntryOverhead = 48;

// The pointer leads into `args` and is valid only while that value lives unchanged. Null means the
// key is absent or `args` is no object; a member whose value is JSON null still gives a pointer.
const json* member(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A member of another type reads like a missing one, so callers have one case to handle.
const std::string* string_member(const json& args, std::string_view key) {
  const json* v = member(args, key);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// Compares with ASCII letters folded, so `warn` matches `WARN`; other bytes must be equal.
bool same_level(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

json read_logs(McpHost& host, const json& args) {
  std::size_t limit = kLogsDefault;
  if (const json* l = member(args, "limit")) {
    // 0 becomes 1 and 5000 becomes 1000. A negative number, a fraction or a string leaves the
    // default of 200.
    if (l->is_number_unsigned()) limit = std::clamp<std::uint64_t>(l->get<std::uint64_t>(), 1, kLogsConsidered);
    else if (l->is_number_integer() && l->get<std::int64_t>() >= 0)
      limit = std::clamp<std::int64_t>(l->get<std::int64_t>(), 1, kLogsConsidered);
  }
  const std::string* level = string_member(args, "level");
  std::vector<McpLogRecord> records = host.recent_logs(kLogsConsidered);
  std::size_t budget = kLogsBudget;
  bool truncated = false;
  json entries = json::array();
  // Walks from the newest record back, so when the limit or the budget runs out it is the older
  // entries that are dropped.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (level && !same_level(it->level, *level)) continue;
    // Checked after the level filter, so the limit counts matching entries only. Stopping here
    // doesn't set `truncated`; that flag speaks of the byte budget alone.
    if (entries.size() == limit) break;
    // Redaction comes before the cost is taken, so the budget measures the text that is really
    // sent.
    std::string message = host.redact(it->message);
    const std::size_t cost = message.size() + it->module.size() + kLogEntryOverhead;
    if (cost > budget) {
      truncated = true;
      break;
    }
    budget -= cost;
    entries.push_back({{"level", it->level}, {"ts", it->ts}, {"module", it->module}, {"message", std::move(message)}});
  }
  std::reverse(entries.begin(), entries.end());
  // Braced elements are evaluated from left to right, so the count must be read before `entries`
  // is moved out.
  return {{"count", entries.size()}, {"truncated", truncated}, {"entries", std::move(entries)}};
}

json diag_status(McpContext& ctx, const McpIdentity& identity) {
  McpAppInfo info = mcp_app_info(ctx);
  auto text_or_null = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
  json status = {{"appVersion", info.version},
                 {"buildType", info.buildType},
                 {"engineApi", info.engineApi},
                 {"session", session_kind_name(identity.kind)},
                 {"loggedInUser", mcp_logged_in_user(identity)},
                 {"serverUrl", text_or_null(info.serverUrl)},
                 {"cloudUrl", text_or_null(info.cloudUrl)}};
  if (identity.kind == McpSessionKind::cloud)
    status["studioServer"] = "not connected: signed in to Novra Cloud only, so studio-server facts (imageTag) are unavailable";
  json facts = mcp_studio_facts(ctx);
  // Merged last, so a fact with the same key replaces the value set above.
  for (auto& [key, value] : facts.items()) status[key] = value;
  return status;
}

using Outcome = std::expected<json, McpError>;

Outcome update_settings(McpContext& ctx, const McpIdentity& identity, const json& args) {
  std::string fields;
  const json* settings = member(args, "settings");
  if (settings && settings->is_object()) {
    // Only the names of the fields go into the log, never their values. The line is written before
    // the argument check, so a call without settings is logged too, with an empty list.
    for (auto it = settings->begin(); it != settings->end(); ++it) {
      if (!fields.empty()) fields += ',';
      fields += it.key();
    }
  }
  ctx.host.log(McpLogLevel::info, "app_updateSettings by " + identity.username + ": fields=[" + fields + "]");
  if (!settings) return std::unexpected(McpError{"app_updateSettings requires a `settings` object"});
  return ctx.host.update_settings(*settings);
}

Outcome open_surface(McpContext& ctx, const McpIdentity& identity, const json& args) {
  const std::string* surface = string_member(args, "surface");
  if (!surface || core::unicode_trim(*surface).empty())
    return std::unexpected(McpError{"app_openSurface requires a non-empty `surface` string"});
  ctx.host.log(McpLogLevel::info, "app_openSurface by " + identity.username + ": " + *surface);
  // The host gets the trimmed id: " settings " opens `settings`.
  ctx.host.open_surface(std::string(core::unicode_trim(*surface)));
  return json{{"ok", true}};
}

Outcome invoke_action(McpContext& ctx, const McpIdentity& identity, const json& args) {
  const std::string* chip = string_member(args, "chipId");
  const std::string* action = string_member(args, "action");
  if (!chip || !action || chip->empty() || action->empty())
    return std::unexpected(McpError{"app_invokeAction requires `chipId` and `action`"});
  ctx.host.log(McpLogLevel::info, "app_invokeAction by " + identity.username + ": " + *chip + "/" + *action);
  const json* given = member(args, "args");
  // Absent arguments become an empty object, while a given value is passed on as it is.
  return mcp_invoke_action(ctx, *chip, *action, given ? *given : json::object());
}

Outcome read_chip_state(McpContext& ctx, const json& args) {
  const std::string* chip = string_member(args, "chipId");
  if (!chip || chip->empty()) return std::unexpected(McpError{"app_readChipState requires a `chipId`"});
  const std::string* key = string_member(args, "key");
  return mcp_read_chip_state(ctx, *chip, key ? std::optional<std::string>(*key) : std::nullopt);
}

}  // namespace

// Failures take two ways. A missing name or an unknown tool is a protocol error with the JSON-RPC
// code for invalid params; a tool that ran and failed gives an ordinary result that carries the
// error text. `name` points into `params`, which is taken by value and so lives until the return.
std::expected<json, RpcError> mcp_tools_call(McpContext& ctx, const McpIdentity& identity, json params) {
  const std::string* name = string_member(params, "name");
  if (!name) return std::unexpected(RpcError{-32602, "tools/call requires a string `name`"});
  json args = json::object();
  // If `arguments` is no object, member() finds nothing in it: optional values take their defaults
  // and required ones lead to the tool's own error.
  if (const json* given = member(params, "arguments")) args = *given;

  Outcome outcome;
  if (*name == "diag_readLogs") outcome = read_logs(ctx.host, args);
  else if (*name == "diag_status") outcome = diag_status(ctx, identity);
  else if (*name == "app_listChips") outcome = mcp_chip_list(ctx.host);
  else if (*name == "app_getSettings") outcome = ctx.host.read_settings();
  else if (*name == "app_updateSettings") outcome = update_settings(ctx, identity, args);
  else if (*name == "app_openSurface") outcome = open_surface(ctx, identity, args);
  else if (*name == "app_invokeAction") outcome = invoke_action(ctx, identity, args);
  else if (*name == "app_readChipState") outcome = read_chip_state(ctx, args);
  else return std::unexpected(RpcError{-32602, "Unknown tool: " + *name});
  if (!outcome) return mcp_tool_error_result(outcome.error().text);
  return mcp_tool_result(*outcome);
}

}  // namespace novra::mcp
