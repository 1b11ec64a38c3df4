#pragma once
#include <memory>

#include "novra-plugins/abi/current_plugin.hpp"
#include "novra-wasm/runtime.hpp"

namespace novra::plugins::abi {

// Adds the runtime's own functions (blocks, the call's input, output and
// error, HTTP) to `imports` under the plug-in namespace.
void add_runtime_functions(wasm::Imports& imports, const std::shared_ptr<CurrentPlugin>& plugin);

// Names that host functions may not take.
bool is_runtime_function(std::string_view name);

}  // namespace novra::plugins::abi
