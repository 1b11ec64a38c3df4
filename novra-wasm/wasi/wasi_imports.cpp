#include "novra-wasm/wasi/wasi_imports.hpp"

#include <array>
#include <chrono>

#include "novra-wasm/wasi/wasi_functions.hpp"

namespace novra::wasm::wasi {
namespace {

FuncType signature_of(const WasiFunction& f) {
  FuncType t;
  for (char c : f.params) t.params.push_back(c == 'I' ? ValType::I64 : ValType::I32);
  if (f.returns_errno) t.results.push_back(ValType::I32);
  return t;
}

bool call_should_stop(const CallOptions* options) {
  if (!options) return false;
  if (options->interrupt && options->interrupt->load(std::memory_order_relaxed)) return true;
  return options->deadline && std::chrono::steady_clock::now() >= *options->deadline;
}

}  // namespace

void add_wasi_imports(Imports& imports, const std::shared_ptr<WasiState>& state) {
  for (const WasiFunction& f : functions()) {
    const bool is_poll = f.name == "poll_oneoff";
    auto serve = f.serve;
    imports.add_function(
        std::string(module_name), std::string(f.name), signature_of(f),
        [state, serve, is_poll](HostCall& call, std::span<const Value> args,
                                std::span<Value> results) -> std::expected<void, Error> {
          std::array<uint64_t, 16> raw{};
          for (size_t i = 0; i < args.size() && i < raw.size(); ++i) raw[i] = args[i].bits;
          GuestMemory memory;
          if (call.memory) memory = GuestMemory(std::span(call.memory->data(), call.memory->size_bytes()));
          if (is_poll) {
            const CallOptions* options = call.options;
            state->context.set_interrupt_check([options] { return call_should_stop(options); });
          }
          Outcome outcome = (state->context.*serve)(memory, Args(raw.data(), args.size()));
          if (!outcome) {
            state->stop = outcome.error();
            return std::unexpected(Error{ErrorKind::HostError, std::string(outcome.error().kind == Stop::Kind::exit
                                                                               ? exit_failure_text
                                                                               : interrupted_failure_text)});
          }
          if (!results.empty()) results[0] = Value::i32(static_cast<int32_t>(*outcome));
          return {};
        });
  }
}

}  // namespace novra::wasm::wasi
