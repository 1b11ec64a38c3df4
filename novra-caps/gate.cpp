/*
 * Decides whether a plugin may use a capability, from a fixed table of namespaces and a lookup
 * supplied by the caller. caps_gate_check puts its questions in order, and the first that fails
 * chooses the error. No state is kept between calls.
 */
#include "novra-caps/gate.hpp"

#include <array>

#include <fmt/format.h>

namespace novra::caps {

const std::array<CapabilityNamespace, 32>& capability_namespaces() {
  // The size must match the rows: a missing row would leave an entry with an empty name, and ""
  // would count as registered.
  static constexpr std::array<CapabilityNamespace, 32> kTable = {{
      {"fs", 1},        {"assets", 1},   {"blob", 1},      {"dialog", 1},    {"llm", 0},        {"store", 1},
      {"events", 1},    {"data", 1},     {"sync", 1},      {"bus", 1},       {"knowledge", 3},  {"window", 1},
      {"files", 4},     {"opener", 1},   {"localfs", 1},   {"substance", 2}, {"media", 1},      {"secrets", 1},
      {"http", 1},      {"oauth", 1},    {"bridge", 2},    {"proc", 0},      {"mcp", 1},        {"mcp-export", 1},
      {"tools", 0},     {"realtime", 0}, {"serverData", 0}, {"schedule", 1}, {"webhooks", 1},   {"backup", 1},
      {"bookstack", 1}, {"notify", 0},
  }};
  return kTable;
}

// Takes a bare namespace: "fs" gives 1, "fs:read" gives 0. Rows such as "llm" also have version 0,
// so 0 does not prove a name unregistered.
std::uint32_t caps_version(std::string_view ns) {
  for (const auto& row : capability_namespaces())
    if (row.name == ns) return row.version;
  return 0;
}

bool capability_namespace_registered(std::string_view capability) {
  // Without a colon, find gives npos and the whole text is the namespace.
  std::string_view ns = capability.substr(0, capability.find(':'));
  for (const auto& row : capability_namespaces())
    if (row.name == ns) return true;
  return false;
}

core::ApiError error_not_installed(std::string_view plugin_id) {
  return core::api_error_invalid_argument(fmt::format("plugin '{}' is not installed / not compatible", plugin_id));
}

core::ApiError error_not_declared(std::string_view plugin_id, std::string_view capability) {
  return core::api_error_permission_denied(fmt::format("plugin '{}' did not declare the '{}' capability", plugin_id, capability));
}

std::expected<void, core::ApiError> caps_gate_check(const ChipGrantsLookup& lookup, std::string_view plugin_id,
                                                    std::string_view capability) {
  // Comes before the lookup, so a misspelled capability shows up as an internal error whatever the
  // plugin's state.
  if (!capability_namespace_registered(capability))
    return std::unexpected(core::api_error_internal(
        fmt::format("host bug: '{}' is not a registered capability namespace", capability)));
  auto grants = lookup(plugin_id);
  if (!grants) return std::unexpected(error_not_installed(plugin_id));
  if (!grants->contains(std::string(capability)))
    return std::unexpected(error_not_declared(plugin_id, capability));
  return {};
}

}  // namespace novra::caps
