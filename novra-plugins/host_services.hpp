#pragma once
// What the plug-in engine needs of the rest of the application. The
// application implements it; the engine holds it shared and hands it to
// every chip instance.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-caps/message_bus.hpp"
#include "novra-plugins/plugin_error.hpp"

namespace novra::plugins {

class HostServices {
 public:
  virtual ~HostServices() = default;
  [[nodiscard]] virtual std::expected<std::string, PluginError> store_read(std::string_view kind) = 0;
  [[nodiscard]] virtual std::expected<std::string, PluginError> llm_generate(std::string_view prompt) = 0;
  virtual void emit(std::string_view chip_id, const nlohmann::json& payload) = 0;
  [[nodiscard]] virtual std::expected<void, PluginError> notify_send(std::string_view chip_id, const nlohmann::json& request) = 0;
  // The chip's saved (alias, folder) bindings.
  virtual std::vector<std::pair<std::string, std::string>> resolve_root(std::string_view chip_id) = 0;
  // Runs the target's export for the caller's call, which ends at
  // `deadline`: waiting for the target's turn stops then.
  [[nodiscard]] virtual std::expected<nlohmann::json, PluginError> bus_request(
      std::string_view caller, std::string_view target, std::string_view method, const nlohmann::json& payload,
      std::optional<std::chrono::steady_clock::time_point> deadline) = 0;
  virtual void deliver_bus_event(std::string_view recipient, const caps::BusMessage& message) = 0;
};

}  // namespace novra::plugins
