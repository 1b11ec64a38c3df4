/*
 * Builds the JSON list of tools that a client gets to see, each with a name, a description and a
 * JSON Schema for its arguments. Three small helpers shape the pieces: prop() makes one argument,
 * schema() wraps the arguments into a closed object, and tool() joins that to the name and text.
 * The list is built anew on each call and depends on no state. Running a tool happens elsewhere,
 * in mcp_tools_call, which picks by the same name strings, so a tool renamed in one place must be
 * renamed in the other.
 */
#include "novra-mcp/tool_catalog.hpp"

namespace novra::mcp {

namespace {

using json = nlohmann::json;

// With properties {"surface": …} and required ["surface"], the result is an object schema that
// lists both and allows no other member. Tools without arguments pass json::object(), because an
// empty brace pair would give null instead of {}.
json schema(json properties, json required = nullptr) {
  json s = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  // A null `required` means no argument is mandatory; the key is then left out rather than written
  // as null.
  if (!required.is_null()) s["required"] = std::move(required);
  return s;
}

json prop(std::string_view type, std::string_view description) {
  return {{"type", type}, {"description", description}};
}

json tool(std::string_view name, std::string_view description, json input) {
  return {{"name", name}, {"description", description}, {"inputSchema", std::move(input)}};
}

}  // namespace

json mcp_tools_catalog() {
  json limit = prop("integer", "Max entries (default 200).");
  // These bounds and the default in the text mirror kLogsConsidered and kLogsDefault, by which
  // read_logs clamps the value itself; change them together.
  limit["minimum"] = 1;
  limit["maximum"] = 1000;
  json level = prop("string", "Only entries at this level.");
  level["enum"] = {"ERROR", "WARN", "INFO", "DEBUG"};
  return json::array({
      tool("diag_readLogs",
           "Recent structured host logs (level, ts, module, message). Redacted: credentials never appear. Newest last.",
           schema({{"limit", limit}, {"level", level}})),
      tool("diag_status",
           "App diagnosis snapshot: logged-in user, connected server (url + deployed imageTag), engine API version, "
           "build type, installed chips with versions/status/grants, and the resolved absolute discovery-file path.",
           schema(json::object())),
      tool("app_listChips",
           "The chips (plugins) installed for the signed-in user: id, version, status, and whether each is enabled. "
           "Use before app_openSurface to see what is available.",
           schema(json::object())),
      tool("app_getSettings",
           "Read the current Novra settings (launch at login, server URL) exactly as the Settings screen sees them.",
           schema(json::object())),
      tool("app_updateSettings",
           "Change Novra settings as the signed-in user (reversible). Read-modify-write: fetch with app_getSettings, "
           "change the fields you want, and pass the whole settings object back. Returns the normalized settings.",
           schema({{"settings", prop("object", "A full settings object (from app_getSettings) with your changes applied.")}},
                  json::array({"settings"}))),
      tool("app_openSurface",
           "Navigate the live Novra window to a surface so the user sees it: \"home\", \"chips\", \"settings\", or a "
           "settings section id like \"settings:agentaccess\". No-op if the window is closed.",
           schema({{"surface", prop("string", "Surface id, e.g. \"settings\" or \"chips\".")}}, json::array({"surface"}))),
      tool("app_invokeAction",
           "Run a chip's declared action in the live app as the signed-in user. See app_listChips for each chip's "
           "available actions; the chip must be open. Destructive actions ask the user to confirm in the app before "
           "running.",
           schema({{"chipId", prop("string", "The chip id (from app_listChips).")},
                   {"action", prop("string", "The action id the chip declared.")},
                   {"args", prop("object", "Action arguments (chip-specific).")}},
                  json::array({"chipId", "action"}))),
      tool("app_readChipState",
           "Read live state from a chip that has opted into agent access (has mcpExport actions). The chip must be open.",
           schema({{"chipId", prop("string", "The chip id.")},
                   {"key", prop("string", "Optional state key the chip understands.")}},
                  json::array({"chipId"}))),
  });
}

}  // namespace novra::mcp
