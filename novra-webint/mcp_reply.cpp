/*
 * Takes apart server answers without throwing on malformed text: one path picks result or error
 * from a parsed reply, the other cuts an event stream into data lines and parses the last.
 */
#include "novra-webint/mcp_reply.hpp"

#include <algorithm>

namespace novra::webint {

std::string mcp_trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return std::string(s);
}

// The error is looked at first, so it wins over a result in the same reply. A reply with neither
// counts as success with a JSON null.
std::expected<nlohmann::json, core::ApiError> mcp_reply_result(const nlohmann::json& reply) {
  if (reply.is_object() && reply.contains("error")) {
    const auto& e = reply["error"];
    std::string m = e.is_object() && e.contains("message") && e["message"].is_string() ? e["message"].get<std::string>() : "MCP error";
    return std::unexpected(core::api_error_internal("MCP error: " + m));
  }
  if (reply.is_object() && reply.contains("result")) return reply["result"];
  return nlohmann::json(nullptr);
}

std::vector<std::string> mcp_sse_data(std::string_view body) {
  std::vector<std::string> out;
  while (!body.empty()) {
    std::string_view line = body.substr(0, body.find('\n'));
    // The last line may lack its newline; min keeps the cut inside the body, so the loop still
    // ends.
    body.remove_prefix(std::min(body.size(), line.size() + 1));
    if (!line.starts_with("data:")) continue;
    std::string data = mcp_trim(line.substr(5));
    if (!data.empty()) out.push_back(std::move(data));
  }
  return out;
}

std::expected<nlohmann::json, core::ApiError> mcp_sse_message(std::string_view body) {
  const std::vector<std::string> data = mcp_sse_data(body);
  if (data.empty()) return std::unexpected(core::api_error_internal("no SSE data in MCP reply"));
  // With exceptions off, bad JSON comes back as a discarded value, tested next.
  auto value = nlohmann::json::parse(data.back(), nullptr, false);
  if (value.is_discarded()) return std::unexpected(core::api_error_internal("SSE data is not json: the data does not parse"));
  return value;
}

}  // namespace novra::webint
