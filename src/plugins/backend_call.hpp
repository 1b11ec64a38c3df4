#pragma once
// Running one export of a chip's back end for a page or another back end:
// the payload goes in as compact JSON with object members in byte order,
// and the output comes back as JSON (null when it is not JSON). Output nested
// deeper than the strict reader's depth limit fails the call.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "novra-plugins/plugin_host.hpp"

namespace novra::app::plugins {

std::string backend_input_text(const nlohmann::json& payload);
std::expected<nlohmann::json, novra::plugins::PluginHostError> backend_output_value(
    const std::vector<std::uint8_t>& output);

// `wait_until` bounds the wait for the chip's turn (PluginHost::call).
[[nodiscard]] std::expected<nlohmann::json, novra::plugins::PluginHostError> backend_call(
    novra::plugins::PluginHost& host, const novra::plugins::InstalledPlugin& chip, std::string_view export_name,
    const nlohmann::json& payload, std::optional<std::chrono::steady_clock::time_point> wait_until = std::nullopt);

// The same in the chip's line without holding a thread while it waits;
// `done` hears the outcome once.
using BackendDone = std::function<void(std::expected<nlohmann::json, novra::plugins::PluginHostError>)>;
void backend_submit(novra::plugins::PluginHost& host, const novra::plugins::InstalledPlugin& chip, std::string export_name,
                    const nlohmann::json& payload, BackendDone done);

}  // namespace novra::app::plugins
