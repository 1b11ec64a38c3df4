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
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "novra-log/log_redact.hpp"
#include "novra-log/log_ring.hpp"

namespace novra::log {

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

// One log: the ring of kept records and the secrets redacted from them.
// Start-up owns the program's and installs it before anything logs.
class Log {
 public:
  // The layer's handling of one event: keep rule, message and fields,
  // redaction, the cut at kLogMessageLimit bytes, the ring.
  void keep(const LogEvent& event);
  LogRing& ring() { return ring_; }
  Redactions& redactions() { return redactions_; }

 private:
  Redactions redactions_;
  LogRing ring_;
};

// While it lives, log_event, log_redact_register and spdlog's default logger
// reach `log`; the log must outlive it. One at a time: a second is a
// programming error that stops the program.
class LogInstall {
 public:
  explicit LogInstall(Log& log);
  ~LogInstall();
  LogInstall(const LogInstall&) = delete;
  LogInstall& operator=(const LogInstall&) = delete;
};

bool logging_installed();

// The installed log's handling of one event; nothing when none is installed.
void log_layer_on_event(const LogEvent& event);

// Logs one event when a log is installed; before that the event is lost.
void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});

// Cuts `text` at the largest character boundary at or below `limit` bytes and
// appends the marker; text of `limit` bytes or fewer is returned whole.
std::string log_cut(std::string text, std::size_t limit = kLogMessageLimit);

}  // namespace novra::log
