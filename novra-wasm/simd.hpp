#pragma once
// 128-bit SIMD instructions, executed out of the main dispatch loop.
#include <cstdint>

#include "novra-wasm/ops.hpp"

namespace novra::wasm::detail {

// A non-memory SIMD instruction at `pc` on the value stack; returns the new top.
uint64_t* simd_exec(const Instr* pc, uint64_t* sp);
// A SIMD load or store; returns null when the access is out of bounds.
uint64_t* simd_mem(const Instr* pc, uint64_t* sp, uint8_t* mem, uint64_t mem_size);

}  // namespace novra::wasm::detail
