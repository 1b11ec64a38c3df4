#include "novra-plugins/plugin_log.hpp"

#include <cstdio>

namespace novra::plugins {

void plugin_log(const PluginLogSink& sink, std::string_view line) {
  if (sink) {
    sink(line);
    return;
  }
  std::fprintf(stderr, "[plugin] %.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace novra::plugins
