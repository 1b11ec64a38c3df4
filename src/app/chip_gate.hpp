#pragma once
// The capability gate as the application's commands ask it, with the
// installed chips' grants that start-up provides (no chip counts as
// installed before it does).
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "novra-caps/gate.hpp"
#include "src/app/app_handle.hpp"

namespace novra::app {

[[nodiscard]] inline std::expected<void, core::ApiError> chip_gate(const AppHandle& app, std::string_view plugin_id,
                                                     std::string_view capability) {
  static const novra::caps::ChipGrantsLookup kNoChips = [](std::string_view) { return std::nullopt; };
  return novra::caps::caps_gate_check(app.chip_grants ? app.chip_grants : kNoChips, plugin_id, capability);
}

// The capabilities the chip holds; nothing when it is not installed and
// compatible (callers treat that as an empty set).
inline std::optional<std::set<std::string>> plugin_grant_set(const AppHandle& app, std::string_view plugin_id) {
  if (!app.chip_grants) return std::nullopt;
  return app.chip_grants(plugin_id);
}

}  // namespace novra::app
