/*
 * Builds the host functions offered to one chip instance and supplies the steps their bodies
 * share. A text function goes through call_text_function, which reads the argument from the handle
 * in the first parameter, runs the body under that function's own lock and writes the reply once
 * the lock is free. Failures travel back as PluginError values at each step.
 */
#include "novra-plugins/host_functions.hpp"

#include <fmt/format.h>

namespace novra::plugins {
namespace host {

std::expected<void, PluginError> require(const HostContext& c, std::string_view capability) {
  // The whole name must match: holding "bus:pub:a" does not satisfy a check for "bus:pub:ab".
  if (!c.grants.contains(std::string(capability)))
    return Fail(fmt::format("capability '{}' not granted to plugin '{}'", capability, c.chip_id));
  return {};
}

std::string bad_request(std::string_view op, const std::string& reader_error) {
  return fmt::format("{}: bad request: {}", op, reader_error);
}

std::expected<void, PluginError> reply(plugins::abi::CurrentPlugin& plugin, std::span<std::uint64_t> results,
                                       std::string_view text) {
  auto handle = plugin.write_reply(text);
  if (!handle) return Fail(handle.error());
  results[0] = *handle;
  return {};
}

std::expected<void, PluginError> reply_bytes(plugins::abi::CurrentPlugin& plugin, std::span<std::uint64_t> results,
                                             std::span<const std::uint8_t> bytes) {
  auto handle = plugin.write_reply(bytes);
  if (!handle) return Fail(handle.error());
  results[0] = *handle;
  return {};
}

plugins::abi::HostFunctionDef text_function(std::string name, const HostContext& c, TextFn fn, bool has_result) {
  return call_text_function(
      std::move(name), c,
      [fn = std::move(fn)](HostContext& context, const plugins::abi::CurrentPlugin&, std::string_view arg) {
        return fn(context, arg);
      },
      has_result);
}

plugins::abi::HostFunctionDef call_text_function(std::string name, const HostContext& c, CallTextFn fn, bool has_result) {
  // The definition shares ownership of this block through user_data, and the callback gets it back
  // as an untyped pointer, so the type made here and the cast below must agree. Each definition
  // has its own lock and its own context copy.
  auto ctx = std::make_shared<HostFunctionContext>();
  ctx->context = c;
  plugins::abi::HostFunctionDef def;
  def.name = std::move(name);
  def.param_count = 1;
  def.result_count = has_result ? 1 : 0;
  def.user_data = ctx;
  def.fn = [fn = std::move(fn), has_result](plugins::abi::CurrentPlugin& plugin, void* user, std::span<const std::uint64_t> params,
                                            std::span<std::uint64_t> results) -> std::expected<void, PluginError> {
    auto* fc = static_cast<HostFunctionContext*>(user);
    auto arg = plugin.read_text(params[0]);
    if (!arg) return Fail(arg.error());
    std::string text(*arg);  // the block may move once the reply is allocated
    std::expected<std::string, PluginError> out;
    {
      // Calls of this one function take turns, since the body gets the context by non-const
      // reference and may change it.
      std::lock_guard lock(fc->lock);
      out = fn(fc->context, plugin, text);
    }
    if (!out) return Fail(out.error());
    // With result_count 0 there is no slot to fill, so the body's text is dropped.
    if (!has_result) return {};
    return reply(plugin, results, *out);
  };
  return def;
}

}  // namespace host

std::vector<plugins::abi::HostFunctionDef> make_host_functions(const HostContext& context) {
  // The groups append to one vector, so the call order fixes the positions: the six basic
  // functions take 0 to 5, notify_send 6 and fs_scan 7.
  std::vector<plugins::abi::HostFunctionDef> out;
  host::add_basic_functions(out, context);   // log, kv_get, kv_set, store_read, llm_generate, emit
  host::add_notify_function(out, context);   // notify_send
  host::add_file_functions(out, context);    // fs_scan, fs_stat, fs_read_chunk
  host::add_asset_functions(out, context);   // assets_hash, assets_sniff, assets_model_stats, assets_thumb, blob_put
  host::add_data_functions(out, context);    // data_put, data_get, data_query, data_del
  host::add_bus_functions(out, context);     // bus_publish, bus_subscribe, bus_poll, bus_request, bus_offer, bus_pull
  return out;
}

}  // namespace novra::plugins
