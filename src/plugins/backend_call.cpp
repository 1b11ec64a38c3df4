#include "src/plugins/backend_call.hpp"

#include <fmt/format.h>

#include "novra-core/json_read.hpp"
#include "novra-core/try.hpp"

namespace novra::app::plugins {

std::string backend_input_text(const nlohmann::json& payload) {
  // nlohmann::json keeps object members in a byte-ordered map, and the
  // command reader keeps the last of repeated names.
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<nlohmann::json, novra::plugins::PluginHostError> backend_output_value(const std::vector<std::uint8_t>& output) {
  // The strict parser keeps nesting off the native stack; the reader then
  // refuses what no serialiser of ours could write back without recursing
  // that deep.
  auto document = core::json::parse(std::string(output.begin(), output.end()));
  if (!document) return nullptr;
  auto value = core::json::read_free_value(document->root());
  if (!value)
    return std::unexpected(novra::plugins::PluginHostError{
        novra::plugins::PluginHostError::Kind::CallFailed,
        fmt::format("the output nests deeper than {} levels", core::json::kMaxDepth)});
  return std::move(*value);
}

std::expected<nlohmann::json, novra::plugins::PluginHostError> backend_call(
    novra::plugins::PluginHost& host, const novra::plugins::InstalledPlugin& chip, std::string_view export_name,
    const nlohmann::json& payload, std::optional<std::chrono::steady_clock::time_point> wait_until) {
  std::string input = backend_input_text(payload);
  auto output = TRY(host.call(chip, export_name,
                              std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()),
                              wait_until));
  return backend_output_value(output);
}

void backend_submit(novra::plugins::PluginHost& host, const novra::plugins::InstalledPlugin& chip, std::string export_name,
                    const nlohmann::json& payload, BackendDone done) {
  std::string input = backend_input_text(payload);
  host.submit(chip, std::move(export_name), std::vector<std::uint8_t>(input.begin(), input.end()),
              [done = std::move(done)](novra::plugins::CallOutcome output) {
                if (!output) return done(std::unexpected(std::move(output.error())));
                done(backend_output_value(*output));
              });
}

}  // namespace novra::app::plugins
