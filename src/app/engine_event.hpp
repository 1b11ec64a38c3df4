#pragma once
// Engine events: what the back end tells every page without being asked, sent
// as the window event "engine-event" whose payload is one JSON object with
// "type" first and the variant's members after it, in a fixed order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "novra-cloud/cloud_session_info.hpp"
#include "novra-core/api_error.hpp"
#include "novra-core/json_write.hpp"
#include "novra-core/task_progress.hpp"
#include "novra-stores/modules_file.hpp"
#include "shell/ipc.hpp"
#include "src/app/settings_patch.hpp"

namespace novra::app {

using shell::EventSink;

inline constexpr std::string_view kEngineEventName = "engine-event";

using core::TaskKind;
using core::TaskProgress;
using core::TaskState;

using CloudSessionInfo = novra::cloud::CloudSessionInfo;

enum class StoreName : std::uint8_t { knowledge, artistVault };

namespace event {
struct Error {
  std::string message;
  std::optional<core::ApiErrorCode> code;
  std::optional<std::string> domain;
};
struct StoreChanged {
  StoreName store = StoreName::knowledge;
  std::uint64_t revision = 0;
};
struct SettingsChanged {
  SettingsPatch settings;
};
struct TaskProgressed {
  TaskProgress task;
};
struct OpenSurface {
  std::string surface;
};
struct ModulesChanged {
  stores::ModulesState state;
};
struct PluginsChanged {};
struct PluginEvent {
  std::string pluginId;
  nlohmann::json payload;
};
struct AppBridgeRequest {
  std::string requestId;
  std::string op;
  nlohmann::json payload;
};
struct CloudSessionChanged {
  CloudSessionInfo session;
};
}  // namespace event

using EngineEvent =
    std::variant<event::Error, event::StoreChanged, event::SettingsChanged, event::TaskProgressed, event::OpenSurface,
                 event::ModulesChanged, event::PluginsChanged, event::PluginEvent, event::AppBridgeRequest,
                 event::CloudSessionChanged>;

// {"active", "source", "catalogRevision"?, "updatedAt"}.
void write_modules_state(core::json::Writer& w, const stores::ModulesState& s);
void write_json(core::json::Writer& w, const EngineEvent& e);

// The event's JSON text (compact), or the writer's failure.
[[nodiscard]] std::expected<std::string, core::TextError> engine_event_json(const EngineEvent& e);

// Sends the event to every page and in-process listener. Failures (a text
// that cannot be written, a sink that cannot deliver) are dropped: an event
// is a hint to refresh, never a record. Safe from any thread.
void emit_engine_event(EventSink& sink, const EngineEvent& e);

}  // namespace novra::app
