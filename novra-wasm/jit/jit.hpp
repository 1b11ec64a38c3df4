#pragma once
// The machine-code tier. Each compiled function body is translated once more,
// instruction by instruction, into x86-64 code that keeps the interpreter's
// state in registers (frame base, stack pointer, stack top, memory) and its
// frame layout, so that calls pass freely between the two. Operations the
// translator has no machine form for run one at a time in the interpreter.
// Elsewhere than on x86-64 Linux nothing is translated and the interpreter
// runs everything.
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "novra-wasm/error.hpp"
#include "novra-wasm/instance_state.hpp"
#include "novra-wasm/module_data.hpp"

namespace novra::wasm::detail {

struct JitCall;

// The part of a call's state that machine code reads and writes, at fixed
// offsets. One per run of the interpreter loop.
struct JitRegs {
  uint64_t* sp = nullptr;
  uint64_t tos = 0;
  uint64_t* fp = nullptr;
  uint8_t* mem = nullptr;
  uint64_t mem_size = 0;
  uint64_t* const* globals = nullptr;
  // Frames left before the call depth limit: each translated body takes
  // one on entry (a decrement that borrows at none left) and gives it back
  // on return. The interpreter's frame records in use end at
  // frames_end - depth_left.
  uint64_t depth_left = 0;
  Frame* frames_end = nullptr;
  uint64_t* stack_end = nullptr;
  const char* native_limit = nullptr;  // the machine stack may not grow below this
  void* entry_rsp = nullptr;
  const char* trap = nullptr;  // a trap of the machine code; null when `call->error` holds the error
  int32_t trap_kind = 0;
  int32_t budget = 0;
  int32_t limited = 0;  // the call has a deadline or an interrupt flag: count `budget` down
  JitCall* call = nullptr;
  // The last call through table 0 that reached translated code: the type
  // and element (type << 32 | element) and the entry. Only stepped
  // instructions change tables, so each step forgets it, as does each entry
  // (which may be for another instance).
  uint64_t indirect_key = kNoIndirect;
  const void* indirect_entry = nullptr;
  static constexpr uint64_t kNoIndirect = ~uint64_t{0};
};

// The rest, which only the runtime's helpers use.
struct JitCall {
  JitRegs regs;
  InstanceState* owner = nullptr;
  InstanceState* inst = nullptr;
  const CallOptions* opts = nullptr;
  Error error;
};

// Translated code of a module: one executable region, unmapped with it.
class JitCode {
 public:
  JitCode(uint8_t* base, size_t size) : base_(base), size_(size) {}
  ~JitCode();
  JitCode(const JitCode&) = delete;
  JitCode& operator=(const JitCode&) = delete;
  const uint8_t* base() const { return base_; }
  // The interpreter instructions that translated code hands back to the
  // interpreter one at a time, each followed by an exit.
  std::vector<Instr> steps;

 private:
  uint8_t* base_;
  size_t size_;
};

// Translates every body of `m`, whose code is still in its portable form
// (not yet threaded), and sets each body's `native`; a body that cannot be
// translated keeps running in the interpreter. Does nothing where the tier
// does not exist or when NOVRA_WASM_JIT is "0".
void jit_compile_module(ModuleData& m);

// Turns translation of modules decoded or read from now on off or on again,
// for comparing the two tiers on the same input.
void jit_set_enabled(bool on);

// Runs the translated code `entry` for a call whose arguments end at
// `call.regs.sp`; afterwards `sp` and `tos` are the interpreter's state as
// after a return. False on a trap, the error in `call.error`.
[[nodiscard]] bool jit_enter(JitCall& call, const void* entry);

// The interpreter running from `state`'s pc until an exit instruction, for
// translated code: set up by the interpreter, used by the tier's helpers.
struct ResumeState {
  uint64_t* fp;
  uint64_t* sp;
  uint64_t tos;
  const Instr* pc;
  Frame* frame_top;
  InstanceState* inst;
};
[[nodiscard]] std::expected<void, Error> resume_code(InstanceState& owner, ResumeState& state,
                                                     const CallOptions& opts);

// The interpreter's check of a call's deadline and interrupt flag.
bool call_limits_hit(const CallOptions& opts, ErrorKind& kind, const char*& message);

// Where the current thread's stack ends, with room left for the helpers and
// host functions that translated code calls.
const char* jit_native_limit();

}  // namespace novra::wasm::detail
