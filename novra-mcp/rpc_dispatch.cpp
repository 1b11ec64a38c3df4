/*
 * Answers one JSON-RPC request at a time. A request is checked for its form and its id, then
 * passes the session gate, and only then is its method chosen; the confirmed identity goes on to
 * initialize and tools/call. Failures of the request or the gate become JSON-RPC errors, while the
 * tool-result helpers wrap values and tool failures in a content envelope. Text is dumped with
 * replacement of invalid UTF-8, because the strict default would throw.
 */
#include "novra-mcp/rpc_dispatch.hpp"

#include "novra-mcp/host_ops.hpp"
#include "novra-mcp/session_gate.hpp"
#include "novra-mcp/tool_catalog.hpp"

namespace novra::mcp {

namespace {

using json = nlohmann::json;

constexpr std::string_view kStudioInstructions =
    "Novra desktop App MCP (P0): diagnosis tools over the live logged-in session. diag_status for an app snapshot, "
    "diag_readLogs for recent redacted host logs. All calls act as the signed-in user and refuse when the session is "
    "revoked.";
constexpr std::string_view kCloudInstructions =
    "Novra desktop App MCP (P0): diagnosis tools over the live Novra Cloud session (no studio server connected). "
    "diag_status for an app snapshot (incl. the active company), diag_readLogs for recent redacted host logs. All "
    "calls act as the signed-in user and refuse when the cloud session is revoked; studio-server facts (imageTag) are "
    "absent.";

json optional_text(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

json initialize_result(McpContext& ctx, const McpIdentity& identity, const json& params) {
  std::string protocol(kDefaultProtocolVersion);
  if (params.is_object()) {
    auto it = params.find("protocolVersion");
    // A client's version string is echoed as it came; the default stands when params is no object
    // or the member is missing or not a string.
    if (it != params.end() && it->is_string()) protocol = it->get<std::string>();
  }
  McpAppInfo info = mcp_app_info(ctx);
  const bool cloud = identity.kind == McpSessionKind::cloud;
  return {{"protocolVersion", protocol},
          {"capabilities", {{"tools", json::object()}}},
          {"serverInfo", {{"name", "novra-app"}, {"version", info.version}}},
          {"novra",
           {{"loggedInUser", mcp_logged_in_user(identity)},
            {"session", session_kind_name(identity.kind)},
            {"serverUrl", optional_text(info.serverUrl)},
            {"cloudUrl", optional_text(info.cloudUrl)},
            {"buildType", info.buildType},
            {"engineApi", info.engineApi}}},
          {"instructions", cloud ? kCloudInstructions : kStudioInstructions}};
}

}  // namespace

std::string mcp_json_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json mcp_rpc_error(const json& id, std::int64_t code, std::string_view message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

json mcp_tool_result(const json& value) {
  // The value travels as indented JSON text inside a single content block, not as nested JSON.
  return {{"content", json::array({{{"type", "text"}, {"text", value.dump(2, ' ', false, json::error_handler_t::replace)}}})},
          {"isError", false}};
}

// A failed tool is still a successful JSON-RPC reply: the failure shows in `isError` and the text,
// not in an `error` member.
json mcp_tool_error_result(std::string_view message) {
  return {{"content", json::array({{{"type", "text"}, {"text", "error: " + std::string(message)}}})}, {"isError", true}};
}

json mcp_logged_in_user(const McpIdentity& identity) {
  json user = {{"username", identity.username},
               {"displayName", identity.displayName},
               {"session", session_kind_name(identity.kind)}};
  if (identity.email) user["email"] = *identity.email;
  // A cloud user has a `company` member even when none is chosen, then as null; for a studio
  // session the member is absent.
  if (identity.kind == McpSessionKind::cloud) {
    if (identity.company)
      user["company"] = {{"orgId", identity.company->orgId},
                         {"name", optional_text(identity.company->name)},
                         {"role", optional_text(identity.company->role)}};
    else
      user["company"] = nullptr;
  }
  return user;
}

std::optional<json> mcp_rpc_dispatch(McpContext& ctx, json request) {
  // A batch array ends here too. The id is null because none can be read from such a request.
  if (!request.is_object()) return mcp_rpc_error(nullptr, -32600, "Invalid Request (expected a single JSON-RPC object)");
  auto id_it = request.find("id");
  // Returns before the gate, so a notification neither triggers a session check nor runs a method.
  // An explicit `"id": null` counts as present and gets a reply.
  if (id_it == request.end()) return std::nullopt;
  const json id = *id_it;
  std::string method;
  // A missing or non-string method stays empty and ends as "Method not found" below, after the
  // gate.
  if (auto m = request.find("method"); m != request.end() && m->is_string()) method = m->get<std::string>();
  json params = json::object();
  if (auto p = request.find("params"); p != request.end()) params = std::move(*p);

  // Every method with an id passes the gate, even ping and unknown names, and the check may block
  // on the network.
  auto identity = mcp_gate_check(ctx);
  if (!identity) {
    const McpGateFailure& f = identity.error();
    // The three kinds share the code -32001 and differ only in their text. Each case returns, so
    // `*identity` is valid below.
    switch (f.kind) {
      case McpGateFailureKind::not_signed_in:
        return mcp_rpc_error(id, -32001, "session refused: not signed in (neither Novra Cloud nor a studio server)");
      case McpGateFailureKind::refused:
        return mcp_rpc_error(id, -32001, "session refused: " + f.message);
      case McpGateFailureKind::offline:
        return mcp_rpc_error(id, -32001, "session refused (offline): " + f.message);
    }
  }

  json result;
  if (method == "ping") {
    result = json::object();
  } else if (method == "initialize") {
    result = initialize_result(ctx, *identity, params);
  } else if (method == "tools/list") {
    result = {{"tools", mcp_tools_catalog()}};
  } else if (method == "tools/call") {
    auto called = mcp_tools_call(ctx, *identity, std::move(params));
    // The pair holds the JSON-RPC code first and the message second.
    if (!called) return mcp_rpc_error(id, called.error().first, called.error().second);
    result = std::move(*called);
  } else {
    return mcp_rpc_error(id, -32601, "Method not found: " + method);
  }
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

}  // namespace novra::mcp
