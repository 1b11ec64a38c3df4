#pragma once
// The 25 host functions of a chip instance, in registration order, each with
// its own copy of the instance's context.
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "novra-plugins/host_context.hpp"
#include "novra-plugins/abi/current_plugin.hpp"
#include "novra-plugins/abi/host_function.hpp"
#include "novra-plugins/plugin_error.hpp"

namespace novra::plugins {

std::vector<plugins::abi::HostFunctionDef> make_host_functions(const HostContext& context);

// The shared pieces of every host function.
namespace host {
using Fail = std::unexpected<PluginError>;
[[nodiscard]] std::expected<void, PluginError> require(const HostContext& c, std::string_view capability);
// "{op}: bad request: {e}"
std::string bad_request(std::string_view op, const std::string& reader_error);
// Replies are written after the context lock is released.
[[nodiscard]] std::expected<void, PluginError> reply(plugins::abi::CurrentPlugin& plugin, std::span<std::uint64_t> results,
                                       std::string_view text);
[[nodiscard]] std::expected<void, PluginError> reply_bytes(plugins::abi::CurrentPlugin& plugin, std::span<std::uint64_t> results,
                                             std::span<const std::uint8_t> bytes);

// Each group adds its functions in registration order.
void add_basic_functions(std::vector<plugins::abi::HostFunctionDef>& out, const HostContext& c);
void add_notify_function(std::vector<plugins::abi::HostFunctionDef>& out, const HostContext& c);
void add_file_functions(std::vector<plugins::abi::HostFunctionDef>& out, const HostContext& c);
void add_asset_functions(std::vector<plugins::abi::HostFunctionDef>& out, const HostContext& c);
void add_data_functions(std::vector<plugins::abi::HostFunctionDef>& out, const HostContext& c);
void add_bus_functions(std::vector<plugins::abi::HostFunctionDef>& out, const HostContext& c);

// A function of one handle parameter (text) and one result (0 for none).
using TextFn = std::function<std::expected<std::string, PluginError>(HostContext& c, std::string_view arg)>;
plugins::abi::HostFunctionDef text_function(std::string name, const HostContext& c, TextFn fn, bool has_result);
// The same for a function that needs to know the call it serves (its deadline).
using CallTextFn = std::function<std::expected<std::string, PluginError>(
    HostContext& c, const plugins::abi::CurrentPlugin& call, std::string_view arg)>;
plugins::abi::HostFunctionDef call_text_function(std::string name, const HostContext& c, CallTextFn fn, bool has_result);
}  // namespace host

}  // namespace novra::plugins
