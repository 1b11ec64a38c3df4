#pragma once
// The import table of wasi_snapshot_preview1: each function's name, its
// WebAssembly signature and the member of WasiContext that serves it.
#include <span>
#include <string_view>

#include "novra-wasm/wasi/wasi_context.hpp"

namespace novra::wasm::wasi {

inline constexpr std::string_view module_name = "wasi_snapshot_preview1";

struct WasiFunction {
  std::string_view name;
  std::string_view params;  // one letter per parameter: 'i' for i32, 'I' for i64
  bool returns_errno;       // every function answers an i32 errno except proc_exit
  Outcome (WasiContext::*serve)(const GuestMemory&, Args);
};

std::span<const WasiFunction> functions();

}  // namespace novra::wasm::wasi
