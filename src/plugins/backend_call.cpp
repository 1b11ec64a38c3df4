#include "src/plugins/backend_call.hpp"

namespace novra::app::plugins {

std::string backend_input_text(const nlohmann::json& payload) {
  // nlohmann::json keeps object members in a byte-ordered map, and the
  // command reader keeps the last of repeated names.
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json backend_output_value(const std::vector<std::uint8_t>& output) {
  auto value = nlohmann::json::parse(output.begin(), output.end(), nullptr, false);
  if (value.is_discarded()) return nullptr;
  return value;
}

std::expected<nlohmann::json, novra::plugins::PluginHostError> backend_call(novra::plugins::PluginHost& host,
                                                                            const novra::plugins::InstalledPlugin& chip,
                                                                            std::string_view export_name,
                                                                            const nlohmann::json& payload) {
  std::string input = backend_input_text(payload);
  auto output = host.call(chip, export_name,
                          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  if (!output) return std::unexpected(std::move(output).error());
  return backend_output_value(*output);
}

}  // namespace novra::app::plugins
