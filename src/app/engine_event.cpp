/*
 * Turns an engine event into compact JSON and hands it to a sink. emit_engine_event asks
 * engine_event_json for the text, which runs write_json on a fresh writer; write_json opens the
 * object, puts the type name first and lets the visitor add the members of the variant's current
 * alternative. The type name is found by the variant's index, so the name table and the variant
 * must stay in the same order.
 */
#include "src/app/engine_event.hpp"

#include <array>

#include "shell/ipc.hpp"

namespace novra::app {

namespace json = core::json;

void write_modules_state(json::Writer& w, const stores::ModulesState& s) {
  w.begin_object()
      .member("active", s.active)
      .member("source", s.source)
      .member_opt("catalogRevision", s.catalogRevision)
      .member("updatedAt", s.updatedAt)
      .end_object();
}

namespace {

// Adds members to an object that write_json has already opened and will close, so no overload
// begins or ends it. Each variant alternative needs an overload, even an empty one, or std::visit
// does not compile.
struct EventWriter {
  json::Writer& w;

  void operator()(const event::Error& e) {
    w.member("message", e.message);
    if (e.code) w.member("code", core::api_error_code_json(*e.code));
    w.member_opt("domain", e.domain);
  }
  void operator()(const event::StoreChanged& e) {
    w.member("store", e.store == StoreName::knowledge ? "knowledge" : "artistVault");
    w.key("revision").unsigned_integer(e.revision);
  }
  void operator()(const event::SettingsChanged& e) { w.member("settings", e.settings); }
  void operator()(const event::TaskProgressed& e) { w.member("task", e.task); }
  void operator()(const event::OpenSurface& e) { w.member("surface", e.surface); }
  void operator()(const event::ModulesChanged& e) {
    w.key("state");
    write_modules_state(w, e.state);
  }
  void operator()(const event::PluginsChanged&) {}
  void operator()(const event::PluginEvent& e) {
    w.member("pluginId", e.pluginId);
    w.key("payload").free_value(e.payload);
  }
  void operator()(const event::AppBridgeRequest& e) {
    w.member("requestId", e.requestId).member("op", e.op);
    w.key("payload").free_value(e.payload);
  }
  void operator()(const event::CloudSessionChanged& e) { w.member("session", e.session); }
};

// Indexed by the variant's position: StoreChanged is alternative 1 and so gets "storeChanged". A
// new alternative needs its name at the same position here, since a swapped pair would compile and
// mislabel both events.
constexpr std::array<std::string_view, 10> kTypes = {
    "error",          "storeChanged",  "settingsChanged", "taskProgress",     "openSurface",
    "modulesChanged", "pluginsChanged", "pluginEvent",    "appBridgeRequest", "cloudSessionChanged"};

}  // namespace

void write_json(json::Writer& w, const EngineEvent& e) {
  w.begin_object().member("type", kTypes.at(e.index()));
  std::visit(EventWriter{w}, e);
  w.end_object();
}

std::expected<std::string, core::TextError> engine_event_json(const EngineEvent& e) {
  json::Writer w(json::Style::Compact);
  write_json(w, e);
  return std::move(w).finish();
}

void emit_engine_event(EventSink& sink, const EngineEvent& e) {
  auto text = engine_event_json(e);
  // Leaving here means the sink is never given a partial text.
  if (!text) return;
  try {
    sink.emit(kEngineEventName, std::move(*text));
  } catch (...) {
    // A page that cannot be reached misses the event; nothing is kept for later.
  }
}

}  // namespace novra::app
