#pragma once
// Chip log lines ("[<chip>] <text>", target "plugin", level info). The
// application points the sink at its log; until then lines go to stderr.
#include <functional>
#include <string_view>

namespace novra::plugins {

using PluginLogSink = std::function<void(std::string_view line)>;
void set_plugin_log_sink(PluginLogSink sink);
void plugin_log(std::string_view line);

}  // namespace novra::plugins
