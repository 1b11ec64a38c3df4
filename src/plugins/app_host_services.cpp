/*
 * Answers what plugins ask of the application: events, notifications, file roots and requests to
 * another plugin's backend. The object can exist before the application handle does: until
 * attach() stores one, emit drops its event, and notify_send and bus_request return "engine not
 * ready". Failures come back as PluginError text. The mutex guards the handle, which handle()
 * copies out so that those two requests do their work unlocked.
 */
#include "src/plugins/app_host_services.hpp"

#include "novra-caps/file_roots.hpp"
#include "src/plugins/backend_call.hpp"
#include "src/plugins/chips_state.hpp"
#include "src/plugins/notify.hpp"
#include "novra-core/try.hpp"

namespace novra::app::plugins {

void AppHostServices::attach(const AppHandle& app) {
  std::lock_guard lock(mutex_);
  app_ = app;
}

std::optional<AppHandle> AppHostServices::handle() const {
  std::lock_guard lock(mutex_);
  return app_;
}

// Each kind is refused, with its name put in the message so a plugin can see what it asked for.
std::expected<std::string, novra::plugins::PluginError> AppHostServices::store_read(std::string_view kind) {
  return std::unexpected(novra::plugins::PluginError{"store kind '" + std::string(kind) + "' is not readable by plugins"});
}

std::expected<std::string, novra::plugins::PluginError> AppHostServices::llm_generate(std::string_view) {
  return std::unexpected(novra::plugins::PluginError{"ai_unavailable: AI provider not configured"});
}

void AppHostServices::emit(std::string_view chip_id, const nlohmann::json& payload) {
  // Held until the event is sent, so nothing called from here may come back to handle(), emit() or
  // attach(): one thread can't lock a std::mutex twice.
  std::lock_guard lock(mutex_);
  if (!app_) return;
  auto chips = chips_of(*app_);
  if (!chips) return;
  emit_plugin_event(*app_, **chips, chip_id, payload);
}

std::expected<void, novra::plugins::PluginError> AppHostServices::notify_send(std::string_view chip_id, const nlohmann::json& request) {
  auto app = handle();
  if (!app) return std::unexpected(novra::plugins::PluginError{"engine not ready"});
  auto state = app_state_of(*app);
  if (!state) return std::unexpected(novra::plugins::PluginError{state.error().message});
  auto session = team_server_session(**state);
  if (!session) return std::unexpected(novra::plugins::PluginError{session.error().message});
  TRY(notify_send_request(http_of(*app), *session, chip_id, request));
  return {};
}

std::vector<std::pair<std::string, std::string>> AppHostServices::resolve_root(std::string_view chip_id) {
  return novra::caps::load_plugin_root_bindings(chip_id);
}

std::expected<nlohmann::json, novra::plugins::PluginError> AppHostServices::bus_request(
    std::string_view, std::string_view target, std::string_view method, const nlohmann::json& payload,
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto app = handle();
  if (!app) return std::unexpected(novra::plugins::PluginError{"engine not ready"});
  auto chips = chips_of(*app);
  auto state = app_state_of(*app);
  if (!chips || !state) return std::unexpected(novra::plugins::PluginError{"engine not ready"});
  const std::string name(target);
  // The checks go from installed to enabled to served, so the message names the first thing that
  // is missing and the backend isn't called in vain.
  auto chip = chips_find_installed(**chips, target);
  if (!chip) return std::unexpected(novra::plugins::PluginError{"bus target '" + name + "' is not installed / not compatible"});
  if (!chip_is_enabled(**state, target)) return std::unexpected(novra::plugins::PluginError{"bus target '" + name + "' is not enabled"});
  // A chip without a manifest counts as not serving the method; testing that first keeps the
  // dereference valid.
  if (!chip->manifest || !novra::plugins::plugin_serves(*chip->manifest, method))
    return std::unexpected(novra::plugins::PluginError{"bus target '" + name + "' does not serve '" + std::string(method) + "'"});
  auto out = backend_call(*(*chips)->host, *chip, method, payload, deadline);
  if (!out) return std::unexpected(novra::plugins::PluginError{novra::plugins::fmt_plugin_host_error(out.error())});
  return std::move(*out);
}

void AppHostServices::deliver_bus_event(std::string_view recipient, const novra::caps::BusMessage& message) {
  // Goes through emit, so a bus event before attach() is dropped as well.
  emit(recipient, novra::caps::bus_page_event(message));
}

}  // namespace novra::app::plugins
