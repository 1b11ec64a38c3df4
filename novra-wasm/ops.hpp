#pragma once
// The compiled instruction form. A function body becomes an array of fixed
// 16-byte instructions with resolved branch targets and stack-slot offsets;
// the interpreter dispatches on `op` through a table of labels.
#include <cstdint>

namespace novra::wasm::detail {

// X(name): every internal operation, in dispatch-table order.
#define NOVRA_WASM_OPS(X) \
  X(Unreachable) X(Br) X(BrIf) X(BrUnless) X(BrTable) X(BrLoop) X(BrIfLoop) X(Return) \
  X(Call) X(CallImport) X(CallIndirect) X(Drop) X(Select) X(Select128) \
  X(LocalGet) X(LocalSet) X(LocalTee) X(LocalGet128) X(LocalSet128) X(LocalTee128) \
  X(GlobalGet) X(GlobalSet) X(GlobalGet128) X(GlobalSet128) X(TableGet) X(TableSet) \
  X(I32Load) X(I64Load) X(I32Load8S) X(I32Load8U) X(I32Load16S) X(I32Load16U) \
  X(I64Load8S) X(I64Load8U) X(I64Load16S) X(I64Load16U) X(I64Load32S) X(I64Load32U) \
  X(I32Store) X(I64Store) X(I32Store8) X(I32Store16) X(I64Store32) \
  X(MemorySize) X(MemoryGrow) X(Const) X(V128Const) \
  X(I32Eqz) X(I32Eq) X(I32Ne) X(I32LtS) X(I32LtU) X(I32GtS) X(I32GtU) X(I32LeS) X(I32LeU) X(I32GeS) X(I32GeU) \
  X(I64Eqz) X(I64Eq) X(I64Ne) X(I64LtS) X(I64LtU) X(I64GtS) X(I64GtU) X(I64LeS) X(I64LeU) X(I64GeS) X(I64GeU) \
  X(F32Eq) X(F32Ne) X(F32Lt) X(F32Gt) X(F32Le) X(F32Ge) \
  X(F64Eq) X(F64Ne) X(F64Lt) X(F64Gt) X(F64Le) X(F64Ge) \
  X(I32Clz) X(I32Ctz) X(I32Popcnt) X(I32Add) X(I32Sub) X(I32Mul) X(I32DivS) X(I32DivU) X(I32RemS) X(I32RemU) \
  X(I32And) X(I32Or) X(I32Xor) X(I32Shl) X(I32ShrS) X(I32ShrU) X(I32Rotl) X(I32Rotr) \
  X(I64Clz) X(I64Ctz) X(I64Popcnt) X(I64Add) X(I64Sub) X(I64Mul) X(I64DivS) X(I64DivU) X(I64RemS) X(I64RemU) \
  X(I64And) X(I64Or) X(I64Xor) X(I64Shl) X(I64ShrS) X(I64ShrU) X(I64Rotl) X(I64Rotr) \
  X(F32Abs) X(F32Neg) X(F32Ceil) X(F32Floor) X(F32Trunc) X(F32Nearest) X(F32Sqrt) X(F32Add) X(F32Sub) X(F32Mul) \
  X(F32Div) X(F32Min) X(F32Max) X(F32Copysign) \
  X(F64Abs) X(F64Neg) X(F64Ceil) X(F64Floor) X(F64Trunc) X(F64Nearest) X(F64Sqrt) X(F64Add) X(F64Sub) X(F64Mul) \
  X(F64Div) X(F64Min) X(F64Max) X(F64Copysign) \
  X(I32WrapI64) X(I32TruncF32S) X(I32TruncF32U) X(I32TruncF64S) X(I32TruncF64U) X(I64ExtendI32S) X(I64ExtendI32U) \
  X(I64TruncF32S) X(I64TruncF32U) X(I64TruncF64S) X(I64TruncF64U) X(F32ConvertI32S) X(F32ConvertI32U) \
  X(F32ConvertI64S) X(F32ConvertI64U) X(F32DemoteF64) X(F64ConvertI32S) X(F64ConvertI32U) X(F64ConvertI64S) \
  X(F64ConvertI64U) X(F64PromoteF32) X(I32Reinterpret) X(I64Reinterpret) X(F32Reinterpret) X(F64Reinterpret) \
  X(I32Extend8S) X(I32Extend16S) X(I64Extend8S) X(I64Extend16S) X(I64Extend32S) \
  X(RefIsNull) X(RefFunc) \
  X(I32TruncSatF32S) X(I32TruncSatF32U) X(I32TruncSatF64S) X(I32TruncSatF64U) \
  X(I64TruncSatF32S) X(I64TruncSatF32U) X(I64TruncSatF64S) X(I64TruncSatF64U) \
  X(MemoryInit) X(DataDrop) X(MemoryCopy) X(MemoryFill) X(TableInit) X(ElemDrop) X(TableCopy) X(TableGrow) \
  X(TableSize) X(TableFill) \
  X(SimdOp) X(SimdMem) \
  X(LocalGetLocalGet) X(BrIfEqz) X(BrIfEqzLoop) X(LocalCopy) X(LocalSetConst) \
  X(BrIfLocal) X(BrIfLoopLocal) X(BrIfEqzLocal) X(BrIfEqzLoopLocal) X(I32LoadLS) \
  NOVRA_WASM_COMPARE_BRANCHES(X) \
  NOVRA_WASM_FUSABLE_BINOPS32(NOVRA_WASM_FUSED_FORMS32, X) \
  NOVRA_WASM_FUSABLE_BINOPS64(NOVRA_WASM_FUSED_FORMS64, X) \
  NOVRA_WASM_FUSABLE_LOADS(NOVRA_WASM_LOCAL_FORM, X) \
  NOVRA_WASM_LOAD_PAIRS(NOVRA_WASM_LOAD_PAIR_FORM, X) \
  NOVRA_WASM_FUSABLE_STORES(NOVRA_WASM_STORE_FORM, X) \
  X(LocalCopy2) X(I32LoadC) X(I64LoadC) \
  NOVRA_WASM_COMPARE_BRANCH(X, I32And) NOVRA_WASM_COMPARE_BRANCH(X, I32AndEqz) \
  X(F64AddAdd) X(I32AddAdd) X(F64AddS) X(I32AddS) X(I32LoadLT) X(I64LoadLT) X(I32LoadCT) \
  X(I32AddMemL) X(I32AddMemLI) X(F64AddMemL) X(F64AddMemLI) X(I32LoadLIT) \
  NOVRA_WASM_COMPARE_BRANCH_OPS(NOVRA_WASM_STEP_BRANCH, X) \
  X(F64AddAddAddS) X(LocalCopy3) X(LocalCopy4) X(I32CopyLL) X(I64CopyLL) X(I32AddLIS2) X(ReturnLocal) \
  X(I32ShlIAdd) X(I32AddAddAddS) X(CallL) X(I32StoreL) X(I32AddLS) X(I32LoadS) X(I32LoadShlAdd) X(I64LoadShlAdd) \
  X(I32AndNotLL) X(I32AndNotLLAdd) X(ReturnI32AddLL) X(ReturnI32SubLL) X(CallI32AddLI) X(I32StoreLL2) \
  X(I32AddIT) X(SelectT) \
  NOVRA_WASM_COMPARE_BRANCH_OPS(NOVRA_WASM_OPERAND_BRANCH, X) \
  X(ReturnI32Add) X(ReturnI32Sub) X(ReturnI32AddLI) X(CallIndirectL) X(CallIndirectLL) X(BrIfTee) X(BrIfEqzTee) \
  X(I32SubT) X(I32AddLT) X(I32StoreLC) X(I32CopyLLStep) X(I64CopyLLStep) \
  X(I32Rotl2XorL) X(I32Rotl3XorL) X(I32RotlRotlShrXor) X(Exit)

// Binary operations that also come in fused forms, folded from the
// const/local.get/local.set around them: the right operand an immediate (I)
// or a local (L); both operands locals (LL); a local and an immediate (LI).
// The 32-bit ones can also write a local instead of pushing (LLS, LIS), or
// combine with the stack top (LIAdd ... LLOr).
#define NOVRA_WASM_FUSABLE_BINOPS(M, X) NOVRA_WASM_FUSABLE_BINOPS32(M, X) NOVRA_WASM_FUSABLE_BINOPS64(M, X)
#define NOVRA_WASM_FUSABLE_BINOPS32(M, X) \
  M(X, I32Add) M(X, I32Sub) M(X, I32Mul) M(X, I32And) M(X, I32Or) M(X, I32Xor) M(X, I32Shl) M(X, I32ShrS) \
  M(X, I32ShrU) M(X, I32Rotl) M(X, I32Rotr) M(X, I32Eq) M(X, I32Ne) M(X, I32LtS) M(X, I32LtU) M(X, I32GtS) \
  M(X, I32GtU) M(X, I32LeS) M(X, I32LeU) M(X, I32GeS) M(X, I32GeU)
#define NOVRA_WASM_FUSABLE_BINOPS64(M, X) \
  M(X, I64Add) M(X, I64Sub) M(X, I64Mul) M(X, I64And) M(X, I64Or) M(X, I64Xor) M(X, I64Shl) M(X, I64ShrS) \
  M(X, I64ShrU) M(X, I64Rotl) M(X, I64Rotr) M(X, I64Eq) M(X, I64Ne) M(X, I64LtS) M(X, I64LtU) M(X, I64GtS) \
  M(X, I64GtU) M(X, I64LeS) M(X, I64LeU) M(X, I64GeS) M(X, I64GeU) \
  M(X, F64Add) M(X, F64Sub) M(X, F64Mul) M(X, F32Add) M(X, F32Sub) M(X, F32Mul) M(X, F64Eq) M(X, F64Ne) \
  M(X, F64Lt) M(X, F64Gt) M(X, F64Le) M(X, F64Ge)
#define NOVRA_WASM_FUSED_FORMS32(X, name)                                                             \
  X(name##I) X(name##L) X(name##LL) X(name##LI) X(name##LLS) X(name##LIS) X(name##LIAdd) X(name##LIXor) \
  X(name##LIAnd) X(name##LIOr) X(name##LLAdd) X(name##LLXor) X(name##LLAnd) X(name##LLOr)
// Forms 6..13 of a 32-bit operation: an LI or LL form whose result goes
// straight into a commutative i32 add/xor/and/or with the stack top.
inline constexpr uint32_t kFusedForms32 = 14;
#define NOVRA_WASM_FUSED_FORMS64(X, name) X(name##I) X(name##L) X(name##LL) X(name##LI)

// br_if on an i32 comparison with an immediate, when the branch moves no
// values: `a` the target, `b` the immediate; the L forms compare a local,
// whose slot is in the high half of `b`.
#define NOVRA_WASM_COMPARE_BRANCH(X, name) \
  X(BrIf##name##I) X(BrIfLoop##name##I) X(BrIf##name##LI) X(BrIfLoop##name##LI)
#define NOVRA_WASM_COMPARE_BRANCH_OPS(M, X) \
  M(X, I32Eq) M(X, I32Ne) M(X, I32LtS) M(X, I32LtU) M(X, I32GtS) M(X, I32GtU) M(X, I32LeS) M(X, I32LeU) \
  M(X, I32GeS) M(X, I32GeU)
#define NOVRA_WASM_COMPARE_BRANCHES(X) NOVRA_WASM_COMPARE_BRANCH_OPS(NOVRA_WASM_COMPARE_BRANCH, X)

// br_if on an i32 comparison of the two values on top of the stack (S), of
// the stack top with a local (L) or of two locals (LL), when the branch
// moves no values: `a` the target; `b` the local (L), or the left
// operand's slot in its low half and the right one's above (LL).
#define NOVRA_WASM_OPERAND_BRANCH(X, name) \
  X(BrIf##name##S) X(BrIfLoop##name##S) X(BrIf##name##L) X(BrIfLoop##name##L) X(BrIf##name##LL) X(BrIfLoop##name##LL)

// A loop's back-edge on a counter: the local in bits 32..47 of `b` steps by
// the signed 16-bit immediate in bits 48..63, wrapping as i32.add wraps,
// then is compared with the immediate in the low half; `a` the target.
#define NOVRA_WASM_STEP_BRANCH(X, name) X(BrIfLoop##name##Step)

// Loads that also take their address straight from a local (L), or from a
// local plus an i32 immediate, wrapped as i32.add wraps (LI).
#define NOVRA_WASM_FUSABLE_LOADS(M, X) \
  M(X, I32Load) M(X, I64Load) M(X, I32Load8S) M(X, I32Load8U) M(X, I32Load16S) M(X, I32Load16U)
#define NOVRA_WASM_LOCAL_FORM(X, name) X(name##L) X(name##LI)

// Binary operations on two loads, each addressed by a local plus an i32
// immediate, wrapped as i32.add wraps, with no static offset: `a` holds the
// two slots (the left operand's in the low 16 bits), `b` the two immediates
// (the left one in the low half).
#define NOVRA_WASM_LOAD_PAIRS(M, X) \
  M(X, F64Add, I64Load) M(X, F64Sub, I64Load) M(X, F64Mul, I64Load) M(X, F32Add, I32Load) \
  M(X, F32Sub, I32Load) M(X, F32Mul, I32Load) M(X, I32Add, I32Load) M(X, I32Sub, I32Load) \
  M(X, I32Mul, I32Load) M(X, I64Add, I64Load) M(X, I64Sub, I64Load) M(X, I64Mul, I64Load) \
  M(X, I32Mul, I32Load16S) M(X, I32Add, I32Load8U)
#define NOVRA_WASM_LOAD_PAIR_FORM(X, name, load) X(name##Of##load)

// Stores of a local's value to the address in another local (LL): `a` the
// address slot, `b` the static offset and, in the high half, the value slot.
#define NOVRA_WASM_FUSABLE_STORES(M, X) M(X, I32Store) M(X, I64Store) M(X, I32Store8)
#define NOVRA_WASM_STORE_FORM(X, name) X(name##LL)

// LocalCopy2 is two local copies in order: `a` the sources (the first in
// the low 16 bits), `b` the destinations (the first in the low half).
// I32LoadC and I64LoadC load from a constant address: `b` the address plus
// the static offset.
// F64AddAdd and I32AddAdd are two adds in a row, a + (b + c) of the top
// three values; F64AddS and I32AddS an add whose result goes to local `a`.
// I32LoadLT and I64LoadLT are L loads whose value is also written to the
// local in the high half of `b`; I32LoadCT a constant-address load whose
// value is also written to local `a`.
// I32AddMemL/LI and F64AddMemL/LI add to the stack top the value of an
// i32.load or f64.load in the L or LI form, with that form's operands.
// I32LoadLIT is an LI load with no static offset whose value is also
// written to the local in the high half of `b`.
// F64AddAddAddS is three adds in a row whose result goes to local `a`,
// a + (b + (c + d)) of the top four values.
// LocalCopy3 is three local copies in order: `a` the first two sources
// (the first in the low 16 bits), `b` the first two destinations in its
// low 32 bits, then the third source and the third destination, 16 bits
// each. LocalCopy4 is four, with 10-bit slots: `a` the first three
// sources, `b` the fourth source and then the four destinations, each
// field 10 bits from the low end.
// I32CopyLL and I64CopyLL load from the address in one local and store
// what they read to the address in another, with no value on the stack:
// `a` the store's address slot in the low 16 bits and the load's above,
// `b` the load's static offset in the low half and the store's above.
// I32AddLIS2 is two I32AddLIS in order with 16-bit fields: `a` the first
// source and, above, its destination; `b` from the low end the first
// signed immediate, the second source, destination and signed immediate.
// ReturnLocal returns the one-slot value of local `a`.
// I32ShlIAdd adds the stack top shifted left by the immediate in `b` to
// the value below it; I32LoadShlAdd and I64LoadShlAdd then load from that
// sum, the static offset in the low half of `b` and the shift above.
// I32AddAddAddS is F64AddAddAddS for i32.
// CallL pushes local `b`, then calls function `a` as Call does.
// I32StoreL stores local `a` to the address on the stack top, `b` the
// static offset. I32AddLS writes the stack top plus local `a` to local
// `b`; I32LoadS writes an i32.load at the stack top's address to local
// `a`, `b` the static offset.
// I32AndNotLL pushes local `a` and-ed with the complement of local `b`;
// I32AndNotLLAdd adds that to the stack top instead.
// ReturnI32AddLL and ReturnI32SubLL return the sum or difference of locals
// `a` and `b`. CallI32AddLI pushes the local in the high half of `b` plus
// the immediate in the low half, then calls function `a` as Call does.
// I32StoreLL2 is two I32StoreLL in order with 16-bit fields: `a` the first
// address slot and, above, its value slot; `b` from the low end the first
// static offset, the second address slot, value slot and static offset.
// I32AddIT and SelectT are I32AddI and Select whose result is also
// written to local `a`.
// ReturnI32Add and ReturnI32Sub return the sum or difference of the two
// values on top of the stack, ReturnI32AddLI local `a` plus the immediate
// in `b`. CallIndirectL is CallIndirect with the table index in a local:
// `a` the type, `b` the table and, in its high half, the local.
// CallIndirectLL pushes a local and then calls through the index in
// another: `a` the pushed local and, in its high 16 bits, the index's;
// `b` the type and, in its high half, the table.
// BrIfTee and BrIfEqzTee write the stack top to local `b`, then branch
// to `a` when it is non-zero or zero, moving no values. I32SubT is I32Sub
// and I32AddLT I32AddL (local `a`) whose result is also written to local
// `b`. I32StoreLC stores local `a` to a constant address: `b` the address
// plus the static offset.
// I32CopyLLStep and I64CopyLLStep are I32CopyLL and I64CopyLL that then
// step both address locals by the width copied, wrapping as i32.add wraps.
// The I32And branches test a local or the stack top against a mask; the
// I32AndEqz ones branch when no bit of the mask is set.

enum class Op : uint32_t {
#define NOVRA_WASM_OP_ENUM(name) name,
  NOVRA_WASM_OPS(NOVRA_WASM_OP_ENUM)
#undef NOVRA_WASM_OP_ENUM
  Count
};

// One compiled instruction. The meaning of `a` and `b` depends on `op`:
// branches keep the target index in `a` and (drop << 32 | keep) slot counts
// in `b`; memory operations the static offset in `b`; local operations the
// slot offset from the frame base in `a`. v128.const and i8x16.shuffle take
// the next instruction's 16 bytes as their immediate.
struct Instr {
  Op op;
  uint32_t a;
  uint64_t b;
};
static_assert(sizeof(Instr) == 16);

// The 16 raw bytes after v128.const and i8x16.shuffle are data, not operations.
inline bool has_data_word(Op op, uint32_t a) { return op == Op::V128Const || (op == Op::SimdOp && a == 13); }
inline bool has_data_word(const Instr& in) { return has_data_word(in.op, in.a); }

}  // namespace novra::wasm::detail
