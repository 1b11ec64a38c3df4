#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "novra-plugins/plugin_error.hpp"

namespace novra::plugins::abi {

class CurrentPlugin;

// A host function: every parameter and result is a 64-bit integer (a block
// handle by convention). Returning an error ends the plug-in's whole call
// with that text; the guest cannot catch it.
using HostFn = std::function<std::expected<void, PluginError>(CurrentPlugin& plugin, void* user_data,
                                                              std::span<const uint64_t> params,
                                                              std::span<uint64_t> results)>;

struct HostFunctionDef {
  std::string name;
  uint32_t param_count = 0;
  uint32_t result_count = 0;
  HostFn fn;
  // The function's own context, handed back to it on every call.
  std::shared_ptr<void> user_data;
};

}  // namespace novra::plugins::abi
