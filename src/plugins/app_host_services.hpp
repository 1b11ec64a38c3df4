#pragma once
// The host services the plug-in engine calls back into. Until the setup step
// hands over the application, the operations that need it refuse with
// "engine not ready" or do nothing.
#include <mutex>
#include <optional>

#include "novra-plugins/host_services.hpp"
#include "src/app/app_handle.hpp"

namespace novra::app::plugins {

class AppHostServices final : public novra::plugins::HostServices {
 public:
  void attach(const AppHandle& app);

  [[nodiscard]] std::expected<std::string, novra::plugins::PluginError> store_read(std::string_view kind) override;
  [[nodiscard]] std::expected<std::string, novra::plugins::PluginError> llm_generate(std::string_view prompt) override;
  void emit(std::string_view chip_id, const nlohmann::json& payload) override;
  [[nodiscard]] std::expected<void, novra::plugins::PluginError> notify_send(std::string_view chip_id, const nlohmann::json& request) override;
  std::vector<std::pair<std::string, std::string>> resolve_root(std::string_view chip_id) override;
  [[nodiscard]] std::expected<nlohmann::json, novra::plugins::PluginError> bus_request(
      std::string_view caller, std::string_view target, std::string_view method, const nlohmann::json& payload,
      std::optional<std::chrono::steady_clock::time_point> deadline) override;
  void deliver_bus_event(std::string_view recipient, const novra::caps::BusMessage& message) override;

 private:
  std::optional<AppHandle> handle() const;

  mutable std::mutex mutex_;  // guards app_
  std::optional<AppHandle> app_;
};

}  // namespace novra::app::plugins
