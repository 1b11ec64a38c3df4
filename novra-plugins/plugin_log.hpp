#pragma once
// Chip log lines ("[<chip>] <text>", target "plugin", level info). The plug-in
// host is given the sink the application logs them through; without one they
// go to stderr.
#include <functional>
#include <string_view>

namespace novra::plugins {

using PluginLogSink = std::function<void(std::string_view line)>;
void plugin_log(const PluginLogSink& sink, std::string_view line);

}  // namespace novra::plugins
