/*
 * Implements HostServices with stubs that hold no state, so a back end can be built without the
 * rest of the program. Calls that return an expected give the error from unused(), emit and
 * deliver_bus_event drop what they get, and resolve_root answers an empty list.
 */
#pragma once
// What a chip back end needs of the program, for tests whose back ends only
// make HTTP requests: every other service refuses.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-plugins/host_services.hpp"

namespace novra::plugins::testing {

class HttpOnlyServices : public HostServices {
 public:
  std::expected<std::string, PluginError> store_read(std::string_view) override { return unused(); }
  std::expected<std::string, PluginError> llm_generate(std::string_view) override { return unused(); }
  // There is no result to carry a refusal, so the event vanishes and the caller sees nothing.
  void emit(std::string_view, const nlohmann::json&) override {}
  std::expected<void, PluginError> notify_send(std::string_view, const nlohmann::json&) override { return unused(); }
  std::vector<std::pair<std::string, std::string>> resolve_root(std::string_view) override { return {}; }
  std::expected<nlohmann::json, PluginError> bus_request(std::string_view, std::string_view, std::string_view,
                                                         const nlohmann::json&,
                                                         std::optional<std::chrono::steady_clock::time_point>) override {
    return unused();
  }
  void deliver_bus_event(std::string_view, const caps::BusMessage&) override {}

 private:
  // A bare std::unexpected converts to std::expected of whatever value type, so one helper serves
  // the string, void and JSON results.
  static std::unexpected<PluginError> unused() { return std::unexpected(PluginError{"not offered to this back end"}); }
};

}  // namespace novra::plugins::testing
