#pragma once
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "novra-wasm/runtime.hpp"
#include "novra-wasm/wasi/wasi_context.hpp"

namespace novra::wasm::wasi {

// The text a call fails with when the guest called proc_exit; the exit code
// itself is kept by the context (take_stop) for the embedder to read.
inline constexpr std::string_view exit_failure_text = "guest exited";
inline constexpr std::string_view interrupted_failure_text = "time limit exceeded";

// Keeps what ended the last call early so that the embedder can tell an
// exit or a time-out inside a host sleep from a real failure.
class WasiState {
 public:
  explicit WasiState(WasiConfig config) : context(std::move(config)) {}
  WasiContext context;
  std::optional<Stop> take_stop() { return std::exchange(stop, std::nullopt); }
  std::optional<Stop> stop;
};

// Adds every wasi_snapshot_preview1 function to `imports`; the functions
// share `state` and keep it alive.
void add_wasi_imports(Imports& imports, const std::shared_ptr<WasiState>& state);

}  // namespace novra::wasm::wasi
