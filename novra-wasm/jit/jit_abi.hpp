#pragma once
// How translated code is laid out and what it calls: its registers, the
// offsets of the fields it reads, and the runtime's helpers. Internal to
// the machine-code tier.
#include <cstddef>
#include <span>

#include "novra-wasm/jit/jit.hpp"
#include "novra-wasm/jit/x64_assembler.hpp"

namespace novra::wasm::detail {

// The interpreter's state, in registers that calls to C++ preserve.
inline constexpr int kFp = x64::RBX;       // frame base
inline constexpr int kSp = x64::R12;       // operand stack below the top
inline constexpr int kTos = x64::R13;      // the top slot; on entry to a body, its last argument (also in memory)
inline constexpr int kMem = x64::R14;      // memory 0's bytes (its size is in JitRegs)
inline constexpr int kCtx = x64::R15;      // the call's JitRegs

inline constexpr int32_t kOffSp = offsetof(JitRegs, sp);
inline constexpr int32_t kOffTos = offsetof(JitRegs, tos);
inline constexpr int32_t kOffFp = offsetof(JitRegs, fp);
inline constexpr int32_t kOffMem = offsetof(JitRegs, mem);
inline constexpr int32_t kOffMemSize = offsetof(JitRegs, mem_size);
inline constexpr int32_t kOffGlobals = offsetof(JitRegs, globals);
inline constexpr int32_t kOffDepthLeft = offsetof(JitRegs, depth_left);
inline constexpr int32_t kOffStackEnd = offsetof(JitRegs, stack_end);
inline constexpr int32_t kOffNativeLimit = offsetof(JitRegs, native_limit);
inline constexpr int32_t kOffEntryRsp = offsetof(JitRegs, entry_rsp);
inline constexpr int32_t kOffTrap = offsetof(JitRegs, trap);
inline constexpr int32_t kOffTrapKind = offsetof(JitRegs, trap_kind);
inline constexpr int32_t kOffBudget = offsetof(JitRegs, budget);
inline constexpr int32_t kOffLimited = offsetof(JitRegs, limited);
inline constexpr int32_t kOffIndirectKey = offsetof(JitRegs, indirect_key);
inline constexpr int32_t kOffIndirectEntry = offsetof(JitRegs, indirect_entry);

// jit_indirect's answer for a call the interpreter makes instead.
inline const void* const kJitSlowCall = reinterpret_cast<const void*>(uintptr_t{1});

inline constexpr const char* kBoundsTrapText = "out of bounds memory access";

// Executable, read-only copy of `bytes`; null when the system refuses one.
std::shared_ptr<JitCode> map_code(std::span<const uint8_t> bytes);
bool jit_available();
const void* jit_unwind_address();
// Whether a fault of translated code on the unreadable part of a memory's
// reservation (see kMemoryReservation) comes back as the bounds trap, so
// that accesses within that reach need no check.
bool jit_guarded();

int jit_step(JitRegs* r, const Instr* step);
int jit_limits(JitRegs* r);
const void* jit_indirect(JitRegs* r, uint32_t table, uint32_t index, uint32_t type);

}  // namespace novra::wasm::detail
