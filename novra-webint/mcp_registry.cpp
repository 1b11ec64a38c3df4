/*
 * Turns the user's JSON text into a map from server id to launch settings: the parse function
 * hands the text to a strict reader, which reads each member in turn and stops at the first fault.
 */
#include "novra-webint/mcp_registry.hpp"

#include <mutex>

#include <fmt/format.h>

#include "novra-core/json_read.hpp"
#include "novra-core/text.hpp"

namespace novra::webint {
namespace json = core::json;

namespace {
json::Result<McpServerConfig> read_config(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"transport", "command", "args", "url"};
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct McpServerConfig"));
  auto r = TRY(json::Record::open(v, "McpServerConfig", kFields));
  McpServerConfig c;
  c.transport = TRY(r.required<std::string>("transport"));
  c.command = TRY(r.optional<std::string>("command"));
  c.args = TRY(r.or_default<std::vector<std::string>>("args", {}));
  c.url = TRY(r.optional<std::string>("url"));
  return c;
}

json::Result<McpRegistry> read_registry(json::ValueRef v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
  TRY(json::check_depth(v));
  McpRegistry out;
  // TRY leaves on the first bad entry, so the servers read before it are dropped too. If an id
  // comes up twice, the later entry replaces the earlier one.
  for (json::ValueRef member : v.children()) out.insert_or_assign(std::string(member.key()), TRY(read_config(member)));
  return out;
}
}  // namespace

std::expected<McpRegistry, WebintError> mcp_registry_parse(std::string_view text) {
  if (core::unicode_trim(text).empty()) return McpRegistry{};
  auto r = json::read_text(std::string(text), read_registry);
  if (!r) {
    if (r.error().line == 0) return std::unexpected(WebintError{"not a map of server configurations"});
    return std::unexpected(WebintError{fmt::format("fault at line {} column {}", r.error().line, r.error().column)});
  }
  return std::move(*r);
}

}  // namespace novra::webint
