#include "novra-plugins/plugin_log.hpp"

#include <cstdio>
#include <mutex>

namespace novra::plugins {
namespace {
std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}
PluginLogSink& sink() {
  static PluginLogSink s;
  return s;
}
}  // namespace

void set_plugin_log_sink(PluginLogSink s) {
  std::lock_guard lock(sink_mutex());
  sink() = std::move(s);
}

void plugin_log(std::string_view line) {
  PluginLogSink copy;
  {
    std::lock_guard lock(sink_mutex());
    copy = sink();
  }
  if (copy) {
    copy(line);
    return;
  }
  std::fprintf(stderr, "[plugin] %.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace novra::plugins
