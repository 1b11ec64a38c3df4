#pragma once
// Validates one function body and compiles it to the interpreter's form, in
// its portable encoding: the caller threads it (thread_code) once the
// machine-code tier has read it.
#include <unordered_set>
#include <vector>

#include "novra-wasm/module_data.hpp"
#include "novra-wasm/reader.hpp"

namespace novra::wasm::detail {

// `refs` holds the functions that may be named by ref.func inside bodies
// (those referenced from exports, globals and element segments). `direct`
// maps each function index to the function a call to it may go to instead
// (see resolve_forwarders), or UINT32_MAX.
void compile_function(const ModuleData& m, const std::unordered_set<uint32_t>& refs,
                      const std::vector<uint32_t>& direct, uint32_t func, Reader& r, FuncBody& out);

// The function that the body of function `func`, read from `body`, only
// passes its parameters on to: `local.get 0 ... local.get n-1; call g; end`
// with no locals of its own and g of the same type. UINT32_MAX for any other
// body, including one that would not decode.
uint32_t forward_target(const ModuleData& m, uint32_t func, Reader body);

// Follows each function's forward target to the function that does the
// work; a chain that loops back on itself keeps its calls as they are.
void resolve_forwarders(std::vector<uint32_t>& targets);

}  // namespace novra::wasm::detail
