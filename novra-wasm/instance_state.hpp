#pragma once
// What an instance holds at run time. Internal to the runtime.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "novra-wasm/module_data.hpp"
#include "novra-wasm/runtime.hpp"

namespace novra::wasm::detail {

// Back-edges and calls between checks of a call's deadline and interrupt
// flag, in the interpreter and in translated code alike.
inline constexpr int kBudget = 4096;

struct Frame {
  const Instr* ret_pc;  // the embedder's entry returns to an Exit instruction
  uint64_t* fp;
  struct InstanceState* inst;
};

struct InstanceState {
  Instance* self = nullptr;
  Module module;
  const ModuleData* m = nullptr;
  InstanceOptions options;

  std::vector<std::shared_ptr<Function>> funcs;  // imported first
  std::vector<Function*> func_ptrs;
  std::vector<const FuncBody*> bodies;            // by defined-function index
  std::vector<std::shared_ptr<Table>> tables;
  std::vector<Table*> table_ptrs;
  std::vector<std::shared_ptr<Memory>> memories;
  Memory* mem0 = nullptr;
  std::vector<std::shared_ptr<Global>> globals;
  std::vector<uint64_t*> global_ptrs;
  std::vector<std::vector<uint64_t>> elem_values;  // emptied by elem.drop
  std::vector<uint8_t> data_dropped;
  std::vector<std::shared_ptr<const void>> keep_alive;
  // Per table: 1 once writes into it need no more bookkeeping (the table is
  // this instance's own, holds externrefs, or already keeps this instance).
  std::vector<uint8_t> table_settled;

  // Execution state of a call entered through this instance.
  std::unique_ptr<uint64_t[]> stack;
  size_t stack_slots = 0;
  std::unique_ptr<Frame[]> frames;
  std::atomic<bool> busy{false};  // a second call (same thread or not) is refused, not run
};

// Runs wasm function `f` with its arguments in `owner.stack[0..)`; results
// replace them there. `owner` is the instance whose stacks the call uses.
[[nodiscard]] std::expected<void, Error> execute(InstanceState& owner, const Function& f, const CallOptions& options);

// Compiled code is kept direct-threaded in memory: each operation replaced
// by its handler's offset. thread_code converts freshly compiled or read
// code; unthread_code gives the portable form back, for serialisation.
void thread_code(std::vector<Instr>& code);
std::vector<Instr> unthread_code(const std::vector<Instr>& code);

// Makes imported table `index` keep `inst` alive, before the instance
// stores one of its functions there.
void settle_table(InstanceState& inst, uint32_t index);

// Slot encoding of values.
void value_to_slots(const Value& v, uint64_t* slots);
Value slots_to_value(ValType t, const uint64_t* slots);

}  // namespace novra::wasm::detail
