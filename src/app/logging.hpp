#pragma once
// The program's structured log: events with a level, a target naming the
// code that logs ("app_lib" at the top level, "app_lib::net" and the like
// inside modules) and named fields, kept only in the in-memory ring after
// redaction. Libraries that log through spdlog reach the same layer with the
// target "log".
//
// Keep rule: TRACE never; DEBUG and INFO only when the target holds no "::"
// and is not "log"; WARN and ERROR always.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace novra::app {

enum class LogLevel : std::uint8_t { trace, debug, info, warn, error };

std::string_view log_level_name(LogLevel level);

struct LogField {
  std::string_view name;  // "message" holds the event's message
  std::variant<std::int64_t, std::uint64_t, double, bool, std::string_view> value;
};

struct LogEvent {
  LogLevel level = LogLevel::info;
  std::string_view target;
  std::span<const LogField> fields;
};

inline constexpr std::size_t kLogMessageLimit = 4096;
inline constexpr std::string_view kLogTruncatedMarker = "...(truncated)";

// Installs the in-memory layer and routes spdlog's default logger into it.
// The first call wins; later calls change nothing.
void logging_init();
bool logging_installed();

// The layer's handling of one event: keep rule, message and fields, redaction,
// the cut at kLogMessageLimit bytes, the ring. Called for every event once
// logging is installed.
void log_layer_on_event(const LogEvent& event);

// Logs one event when logging is installed; before that the event is lost.
void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});

// Cuts `text` at the largest character boundary at or below `limit` bytes and
// appends the marker; text of `limit` bytes or fewer is returned whole.
std::string log_cut(std::string text, std::size_t limit = kLogMessageLimit);

}  // namespace novra::app
