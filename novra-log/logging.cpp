/*
 * Turns log events into records in the installed log's ring. Direct calls and spdlog's default
 * logger meet in Log::keep, which drops events by level and target, joins message and fields into
 * one line, redacts it, cuts it and pushes it. One atomic pointer names the installed log;
 * LogInstall sets it before it redirects spdlog and clears it on destruction. Events that find the
 * pointer null are dropped.
 */
#include "novra-log/logging.hpp"

#include <atomic>
#include <cstdlib>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "novra-core/timefmt.hpp"
#include "novra-log/log_redact.hpp"
#include "novra-log/log_ring.hpp"

namespace novra::log {
namespace {

// The installed log; the log itself belongs to whoever installed it.
std::atomic<Log*> g_installed{nullptr};

bool kept(LogLevel level, std::string_view target) {
  switch (level) {
    case LogLevel::trace:
      return false;
    case LogLevel::debug:
    case LogLevel::info:
      return target != "log" && target.find("::") == std::string_view::npos;
    case LogLevel::warn:
    case LogLevel::error:
      return true;
  }
  return false;
}

// Texts in their debug form: double quotes, backslash escapes.
void append_debug_string(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += ch;
    }
  }
  out += '"';
}

void append_value(std::string& out, const LogField& f) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string_view>) append_debug_string(out, v);
        else if constexpr (std::is_same_v<T, bool>) out += v ? "true" : "false";
        else if constexpr (std::is_same_v<T, double>) {
          std::string t = fmt::format("{}", v);
          // A whole number that prints without a point gets one, 3 becoming 3.0, so it reads as a
          // double; 1e+20, inf and nan stay as they are.
          if (std::isfinite(v) && t.find_first_of(".eE") == std::string::npos) t += ".0";
          out += t;
        } else out += fmt::format("{}", v);
      },
      f.value);
}

LogLevel from_spdlog(spdlog::level::level_enum l) {
  switch (l) {
    case spdlog::level::trace: return LogLevel::trace;
    case spdlog::level::debug: return LogLevel::debug;
    case spdlog::level::info: return LogLevel::info;
    case spdlog::level::warn: return LogLevel::warn;
    // critical lands here too, as LogLevel has nothing above error.
    default: return LogLevel::error;
  }
}

// spdlog's events arrive as the plain facade's do: target "log", with the
// logger and the source place as fields.
class LayerSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // off is no real severity and would otherwise be mapped to error.
    if (msg.level == spdlog::level::off) return;
    std::string_view payload(msg.payload.data(), msg.payload.size());
    std::string_view logger(msg.logger_name.data(), msg.logger_name.size());
    // The fields only view msg's buffers, which is enough because the event is handled before this
    // call returns.
    std::vector<LogField> fields;
    fields.reserve(5);
    fields.push_back({"message", payload});
    fields.push_back({"log.target", logger});
    fields.push_back({"log.module_path", logger});
    if (msg.source.filename) {
      fields.push_back({"log.file", std::string_view(msg.source.filename)});
      fields.push_back({"log.line", static_cast<std::int64_t>(msg.source.line)});
    }
    // With the target "log" the keep rule lets only spdlog's warnings and errors through.
    log_layer_on_event(LogEvent{from_spdlog(msg.level), "log", fields});
  }
  void flush_() override {}
};

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return "TRACE";
    case LogLevel::debug: return "DEBUG";
    case LogLevel::info: return "INFO";
    case LogLevel::warn: return "WARN";
    case LogLevel::error: return "ERROR";
  }
  return "ERROR";
}

std::string log_cut(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[cut] is the first byte to go; while it is a continuation byte, the cut would split a
  // character. With limit 4 and three letters followed by a three-byte character, cut moves from 4
  // to 3 and the whole character goes. The marker comes on top of limit.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += kLogTruncatedMarker;
  return text;
}

void Log::keep(const LogEvent& event) {
  if (!kept(event.level, event.target)) return;
  std::string message;
  std::string rest;
  for (const LogField& f : event.fields) {
    // Message fields go to the front wherever they stand in the list, with texts unquoted; the
    // others follow as name=value, so message "saved" with n 3 gives "saved n=3".
    if (f.name == "message") {
      if (auto* s = std::get_if<std::string_view>(&f.value)) message += *s;
      else append_value(message, f);
      continue;
    }
    rest += ' ';
    rest += f.name;
    rest += '=';
    append_value(rest, f);
  }
  message += rest;
  LogRecord record;
  record.level = std::string(log_level_name(event.level));
  // Redacted before the cut, since a secret split by the cut would no longer match and its first
  // part would stay.
  record.message = log_cut(redactions_.apply(message));
  record.module = std::string(event.target);
  record.ts = static_cast<std::uint64_t>(core::now_unix_ms());
  ring_.push(std::move(record));
}

LogInstall::LogInstall(Log& log) {
  Log* none = nullptr;
  // Swaps only if no log is installed, so a second install cannot silently replace the first.
  if (!g_installed.compare_exchange_strong(none, &log, std::memory_order_acq_rel)) std::abort();
  auto logger = std::make_shared<spdlog::logger>("log", std::make_shared<LayerSink>());
  // Lets everything through to the sink, as the keep rule decides what stays.
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(std::move(logger));
}

LogInstall::~LogInstall() {
  // spdlog's events find no log from here on and are dropped.
  g_installed.store(nullptr, std::memory_order_release);
}

bool logging_installed() { return g_installed.load(std::memory_order_acquire) != nullptr; }

void log_layer_on_event(const LogEvent& event) {
  if (Log* log = g_installed.load(std::memory_order_acquire)) log->keep(event);
}

std::string log_redact(std::string_view text) {
  if (Log* log = g_installed.load(std::memory_order_acquire)) return log->redactions().apply(text);
  return Redactions().apply(text);
}

void log_redact_register(std::string_view secret) {
  if (Log* log = g_installed.load(std::memory_order_acquire)) log->redactions().add(secret);
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields) {
  Log* log = g_installed.load(std::memory_order_acquire);
  if (log == nullptr) return;
  std::vector<LogField> all;
  all.reserve(fields.size() + 1);
  // Viewed, not copied; the caller's texts need to live only until keep returns.
  all.push_back({"message", message});
  all.insert(all.end(), fields.begin(), fields.end());
  log->keep(LogEvent{level, target, all});
}

}  // namespace novra::log
