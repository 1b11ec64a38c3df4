#pragma once
// Validates one function body and compiles it to the interpreter's form.
#include <unordered_set>

#include "novra-wasm/module_data.hpp"
#include "novra-wasm/reader.hpp"

namespace novra::wasm::detail {

// `refs` holds the functions that may be named by ref.func inside bodies
// (those referenced from exports, globals and element segments).
void compile_function(const ModuleData& m, const std::unordered_set<uint32_t>& refs, uint32_t func, Reader& r,
                      FuncBody& out);

}  // namespace novra::wasm::detail
