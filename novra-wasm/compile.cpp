// Function-body validation (the algorithm of the core validation appendix:
// an operand-type stack and a control stack) fused with compilation: every
// reachable instruction is emitted with its branch targets and stack-slot
// offsets resolved, so the interpreter never looks at the binary again.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "novra-wasm/compile.hpp"
#include "novra-wasm/instance_state.hpp"

namespace novra::wasm::detail {
namespace {

// The code that pop_any gives back in stack-polymorphic code, where a missing operand can stand
// for any type. It takes no slots, matches whatever type pop expects, and must stay different from
// the value-type bytes that share vals_ with it.
constexpr uint8_t kUnknown = 0;
// Parameters count towards this limit as well as declared locals. run checks it before adding a
// group, so a short body that declares billions of locals is refused before locals_ grows.
constexpr uint32_t kMaxLocals = 50000;

// An If entry turns into Else in place when 0x05 is read, which is how a second else, or an else
// in a plain block, gets refused. Function is the outermost entry, and run stops once it is
// popped.
enum class CtrlKind : uint8_t { Block, Loop, If, Else, Function };

// One open block; the innermost is last in ctrls_. Types and slots are counted apart because
// slot_count depends on the type and an unknown operand takes no slot.
struct Ctrl {
  CtrlKind kind;
  std::vector<ValType> params;
  std::vector<ValType> results;
  uint32_t height;       // operand-type stack size at entry, below the params
  uint32_t slot_height;  // operand slots at entry, below the params
  bool unreachable = false;  // the rest of this block is stack-polymorphic
  // Fixed when the block opens and never cleared, since the enclosing code cannot become reachable
  // again before this block ends. unreachable, by contrast, is reset when the else arm starts.
  bool dead = false;         // an enclosing block is unreachable here: emit nothing
  // Instruction index of the loop's first instruction. push_ctrl stores it for the other kinds
  // too, but link reads it for loops alone.
  uint32_t loop_pc = 0;
  uint32_t if_branch = UINT32_MAX;  // the BrUnless of an if, patched at else/end
  std::vector<uint32_t> fixups;     // instructions whose target is this block's end
};

// The types the untyped select (0x1B) accepts: i32, i64, f32, f64, v128 and the unknown type.
// References need the select with a stated type, 0x1C.
bool is_num_or_vec(uint8_t t) {
  return t == kUnknown || t == 0x7F || t == 0x7E || t == 0x7D || t == 0x7C || t == 0x7B;
}

// Both operands of a binary instruction have the type `in`, so step pops the same type twice when
// arity is 2.
struct NumInfo {
  Op op;
  uint8_t arity;  // 1 or 2 operands
  ValType in;
  ValType out;
  bool emit = true;  // false when the slot encoding makes it a no-op
};

// Maps an opcode without immediates to its operation and types; a byte outside 0x45 to 0xC4 gives
// false. The ranges computed by subtraction need the Op enumerators to stand in opcode order: 0x6B
// becomes I32Add plus 1, and 0x78 becomes I32Add plus 14.
bool numeric_info(uint8_t code, NumInfo& n) {
  using V = ValType;
  // Writes n and returns true in one expression. n stays untouched when nothing matches, so a
  // caller must not read it after false.
  auto set = [&](Op op, uint8_t arity, V in, V out, bool emit = true) {
    n = NumInfo{op, arity, in, out, emit};
    return true;
  };
  if (code == 0x45) return set(Op::I32Eqz, 1, V::I32, V::I32);
  if (code >= 0x46 && code <= 0x4F) return set(static_cast<Op>(static_cast<uint32_t>(Op::I32Eq) + code - 0x46), 2, V::I32, V::I32);
  if (code == 0x50) return set(Op::I64Eqz, 1, V::I64, V::I32);
  if (code >= 0x51 && code <= 0x5A) return set(static_cast<Op>(static_cast<uint32_t>(Op::I64Eq) + code - 0x51), 2, V::I64, V::I32);
  if (code >= 0x5B && code <= 0x60) return set(static_cast<Op>(static_cast<uint32_t>(Op::F32Eq) + code - 0x5B), 2, V::F32, V::I32);
  if (code >= 0x61 && code <= 0x66) return set(static_cast<Op>(static_cast<uint32_t>(Op::F64Eq) + code - 0x61), 2, V::F64, V::I32);
  if (code >= 0x67 && code <= 0x69) return set(static_cast<Op>(static_cast<uint32_t>(Op::I32Clz) + code - 0x67), 1, V::I32, V::I32);
  if (code >= 0x6A && code <= 0x78) return set(static_cast<Op>(static_cast<uint32_t>(Op::I32Add) + code - 0x6A), 2, V::I32, V::I32);
  if (code >= 0x79 && code <= 0x7B) return set(static_cast<Op>(static_cast<uint32_t>(Op::I64Clz) + code - 0x79), 1, V::I64, V::I64);
  if (code >= 0x7C && code <= 0x8A) return set(static_cast<Op>(static_cast<uint32_t>(Op::I64Add) + code - 0x7C), 2, V::I64, V::I64);
  if (code >= 0x8B && code <= 0x91) return set(static_cast<Op>(static_cast<uint32_t>(Op::F32Abs) + code - 0x8B), 1, V::F32, V::F32);
  if (code >= 0x92 && code <= 0x98) return set(static_cast<Op>(static_cast<uint32_t>(Op::F32Add) + code - 0x92), 2, V::F32, V::F32);
  if (code >= 0x99 && code <= 0x9F) return set(static_cast<Op>(static_cast<uint32_t>(Op::F64Abs) + code - 0x99), 1, V::F64, V::F64);
  if (code >= 0xA0 && code <= 0xA6) return set(static_cast<Op>(static_cast<uint32_t>(Op::F64Add) + code - 0xA0), 2, V::F64, V::F64);
  switch (code) {
    case 0xA7: return set(Op::I32WrapI64, 1, V::I64, V::I32);
    case 0xA8: return set(Op::I32TruncF32S, 1, V::F32, V::I32);
    case 0xA9: return set(Op::I32TruncF32U, 1, V::F32, V::I32);
    case 0xAA: return set(Op::I32TruncF64S, 1, V::F64, V::I32);
    case 0xAB: return set(Op::I32TruncF64U, 1, V::F64, V::I32);
    case 0xAC: return set(Op::I64ExtendI32S, 1, V::I32, V::I64);
    // Nothing needs emitting because an i32 slot already holds its value zero-extended, which is
    // the i64 result. Whatever writes an i32 slot has to keep the upper half zero for this to
    // hold. The signed form above still needs an instruction to spread the sign.
    case 0xAD: return set(Op::I64ExtendI32U, 1, V::I32, V::I64, false);
    case 0xAE: return set(Op::I64TruncF32S, 1, V::F32, V::I64);
    case 0xAF: return set(Op::I64TruncF32U, 1, V::F32, V::I64);
    case 0xB0: return set(Op::I64TruncF64S, 1, V::F64, V::I64);
    case 0xB1: return set(Op::I64TruncF64U, 1, V::F64, V::I64);
    case 0xB2: return set(Op::F32ConvertI32S, 1, V::I32, V::F32);
    case 0xB3: return set(Op::F32ConvertI32U, 1, V::I32, V::F32);
    case 0xB4: return set(Op::F32ConvertI64S, 1, V::I64, V::F32);
    case 0xB5: return set(Op::F32ConvertI64U, 1, V::I64, V::F32);
    case 0xB6: return set(Op::F32DemoteF64, 1, V::F64, V::F32);
    case 0xB7: return set(Op::F64ConvertI32S, 1, V::I32, V::F64);
    case 0xB8: return set(Op::F64ConvertI32U, 1, V::I32, V::F64);
    case 0xB9: return set(Op::F64ConvertI64S, 1, V::I64, V::F64);
    case 0xBA: return set(Op::F64ConvertI64U, 1, V::I64, V::F64);
    case 0xBB: return set(Op::F64PromoteF32, 1, V::F32, V::F64);
    // The four reinterpretations leave the slot's bits alone and change just the type on the
    // checker's stack.
    case 0xBC: return set(Op::I32Reinterpret, 1, V::F32, V::I32, false);
    case 0xBD: return set(Op::I64Reinterpret, 1, V::F64, V::I64, false);
    case 0xBE: return set(Op::F32Reinterpret, 1, V::I32, V::F32, false);
    case 0xBF: return set(Op::F64Reinterpret, 1, V::I64, V::F64, false);
    case 0xC0: return set(Op::I32Extend8S, 1, V::I32, V::I32);
    case 0xC1: return set(Op::I32Extend16S, 1, V::I32, V::I32);
    case 0xC2: return set(Op::I64Extend8S, 1, V::I64, V::I64);
    case 0xC3: return set(Op::I64Extend16S, 1, V::I64, V::I64);
    case 0xC4: return set(Op::I64Extend32S, 1, V::I64, V::I64);
  }
  return false;
}

// SIMD operand shapes, by sub-opcode.
enum class SimdShape : uint8_t {
  // The shape settles which operands are popped, what is pushed and which immediates follow, so
  // simd has one case per shape and not one per instruction.
  None, Load, Store, LoadLane, StoreLane, Const, Shuffle, Splat, Extract, Replace, Unary, Binary, Ternary, Test, Shift
};

// The defaults describe an unassigned sub-opcode, which simd refuses on seeing None. A lane
// immediate must be below lanes.
struct SimdInfo {
  SimdShape shape = SimdShape::None;
  uint8_t align = 0;    // natural alignment exponent for memory forms
  uint8_t lanes = 0;    // lane count for lane immediates
  ValType scalar = ValType::I32;  // splat input, extract output, replace input
};

// A sub-opcode matched neither by the switch nor by the ranges after it comes out with shape None.
SimdInfo simd_info(uint32_t sub) {
  using V = ValType;
  SimdInfo s;
  auto mk = [](SimdShape sh, uint8_t align, uint8_t lanes, V scalar) {
    SimdInfo i;
    i.shape = sh;
    i.align = align;
    i.lanes = lanes;
    i.scalar = scalar;
    return i;
  };
  switch (sub) {
    // The exponent 4 means 2^4 = 16 bytes, a whole vector. The loads numbered 1 to 6 read 8 bytes
    // and widen them, hence 3.
    case 0: return mk(SimdShape::Load, 4, 0, V::I32);
    case 1: case 2: case 3: case 4: case 5: case 6: return mk(SimdShape::Load, 3, 0, V::I32);
    case 7: return mk(SimdShape::Load, 0, 0, V::I32);
    case 8: return mk(SimdShape::Load, 1, 0, V::I32);
    case 9: return mk(SimdShape::Load, 2, 0, V::I32);
    case 10: return mk(SimdShape::Load, 3, 0, V::I32);
    case 11: return mk(SimdShape::Store, 4, 0, V::I32);
    case 12: return mk(SimdShape::Const, 0, 0, V::I32);
    case 13: return mk(SimdShape::Shuffle, 0, 0, V::I32);
    case 14: return mk(SimdShape::Binary, 0, 0, V::I32);
    case 15: case 16: case 17: return mk(SimdShape::Splat, 0, 0, V::I32);
    case 18: return mk(SimdShape::Splat, 0, 0, V::I64);
    case 19: return mk(SimdShape::Splat, 0, 0, V::F32);
    case 20: return mk(SimdShape::Splat, 0, 0, V::F64);
    case 21: case 22: return mk(SimdShape::Extract, 0, 16, V::I32);
    case 23: return mk(SimdShape::Replace, 0, 16, V::I32);
    case 24: case 25: return mk(SimdShape::Extract, 0, 8, V::I32);
    case 26: return mk(SimdShape::Replace, 0, 8, V::I32);
    case 27: return mk(SimdShape::Extract, 0, 4, V::I32);
    case 28: return mk(SimdShape::Replace, 0, 4, V::I32);
    case 29: return mk(SimdShape::Extract, 0, 2, V::I64);
    case 30: return mk(SimdShape::Replace, 0, 2, V::I64);
    case 31: return mk(SimdShape::Extract, 0, 4, V::F32);
    case 32: return mk(SimdShape::Replace, 0, 4, V::F32);
    case 33: return mk(SimdShape::Extract, 0, 2, V::F64);
    case 34: return mk(SimdShape::Replace, 0, 2, V::F64);
    case 77: return mk(SimdShape::Unary, 0, 0, V::I32);
    case 78: case 79: case 80: case 81: return mk(SimdShape::Binary, 0, 0, V::I32);
    case 82: return mk(SimdShape::Ternary, 0, 0, V::I32);
    case 83: return mk(SimdShape::Test, 0, 0, V::I32);
    // In the lane forms the access size times the lane count is 16 bytes: 84 is 1 byte by 16
    // lanes, and 87 is 2^3 = 8 bytes by 2 lanes.
    case 84: return mk(SimdShape::LoadLane, 0, 16, V::I32);
    case 85: return mk(SimdShape::LoadLane, 1, 8, V::I32);
    case 86: return mk(SimdShape::LoadLane, 2, 4, V::I32);
    case 87: return mk(SimdShape::LoadLane, 3, 2, V::I32);
    case 88: return mk(SimdShape::StoreLane, 0, 16, V::I32);
    case 89: return mk(SimdShape::StoreLane, 1, 8, V::I32);
    case 90: return mk(SimdShape::StoreLane, 2, 4, V::I32);
    case 91: return mk(SimdShape::StoreLane, 3, 2, V::I32);
    case 92: return mk(SimdShape::Load, 2, 0, V::I32);
    case 93: return mk(SimdShape::Load, 3, 0, V::I32);
    case 99: case 100: case 131: case 132: case 163: case 164: case 195: case 196:
      return mk(SimdShape::Test, 0, 0, V::I32);
    case 107: case 108: case 109: case 139: case 140: case 141: case 171: case 172: case 173: case 203: case 204:
    case 205:
      return mk(SimdShape::Shift, 0, 0, V::I32);
    case 94: case 95: case 96: case 97: case 98: case 103: case 104: case 105: case 106: case 116: case 117:
    case 122: case 124: case 125: case 126: case 127: case 128: case 129: case 135: case 136: case 137: case 138:
    case 148: case 160: case 161: case 167: case 168: case 169: case 170: case 192: case 193: case 199: case 200:
    case 201: case 202: case 224: case 225: case 227: case 236: case 237: case 239: case 248: case 249: case 250:
    case 251: case 252: case 253: case 254: case 255:
      return mk(SimdShape::Unary, 0, 0, V::I32);
  }
  // The remaining two-operand instructions. A number left out here and in the switch, such as 154,
  // is refused as an illegal opcode.
  if ((sub >= 35 && sub <= 76) || sub == 101 || sub == 102 || (sub >= 110 && sub <= 115) ||
      (sub >= 118 && sub <= 121) || sub == 123 || sub == 130 || sub == 133 || sub == 134 ||
      (sub >= 142 && sub <= 147) || (sub >= 149 && sub <= 153) || (sub >= 155 && sub <= 159) || sub == 174 ||
      sub == 177 || (sub >= 181 && sub <= 186) || (sub >= 188 && sub <= 191) || sub == 206 || sub == 209 ||
      (sub >= 213 && sub <= 223) || (sub >= 228 && sub <= 235) || (sub >= 240 && sub <= 247))
    return mk(SimdShape::Binary, 0, 0, V::I32);
  return s;
}

// Checks and compiles one body in a single pass. step reads an instruction, updates the type stack
// (vals_), its slot count (slots_) and the control stack (ctrls_), and calls emit, which appends
// to out_.code or folds into its tail. Two passes over the finished code then rewrite returns and
// branch targets. An instance serves one body, as its state is never reset.
class FuncCompiler {
 public:
  // The arguments are held by reference and must outlive the object. func indexes func_types,
  // which covers imported functions as well. out.code has to start empty, because instruction
  // indexes are counted from its beginning.
  FuncCompiler(const ModuleData& m, const std::unordered_set<uint32_t>& refs, const std::vector<uint32_t>& direct,
               uint32_t func, Reader& r, FuncBody& out)
      : m_(m), refs_(refs), direct_(direct), r_(r), out_(out) {
    out_.type_index = m.func_types[func];
    type_ = &m.types[out_.type_index];
  }

  // Parameters are laid out as the first locals and the declared groups follow them, so
  // param_slots is taken between the two steps and local_slots after both.
  void run() {
    for (ValType t : type_->params) add_local(t);
    out_.param_slots = local_slots_;
    uint32_t groups = r_.count(2);
    // A 64-bit sum, so adding a 32-bit count cannot wrap past the limit. With two parameters,
    // 49998 further locals pass and 49999 are refused.
    uint64_t total = type_->params.size();
    for (uint32_t g = 0; g < groups; ++g) {
      uint32_t n = r_.u32();
      total += n;
      if (total > kMaxLocals) malformed("too many locals");
      ValType t = read_valtype();
      for (uint32_t k = 0; k < n; ++k) add_local(t);
    }
    out_.local_slots = local_slots_;
    out_.result_slots = slots_of(type_->results);

    // The body is a block of its own: its parameters are locals, not operands, and its label
    // carries the function's results. A branch to the outermost depth therefore acts as a return.
    Ctrl fn{CtrlKind::Function, {}, type_->results, 0, 0, false, false, 0, UINT32_MAX, {}};
    ctrls_.push_back(std::move(fn));
    // The last end pops the Function entry and stops the loop. Input that runs out sooner is an
    // error, and so are bytes left over afterwards.
    while (!ctrls_.empty()) {
      if (r_.at_end()) malformed("unexpected end of section or function");
      step();
    }
    if (!r_.at_end()) malformed("section size mismatch");
    out_.max_stack_slots = max_slots_ + 4;
    out_.entry_bytes = entry_bytes_of(out_);
    // The order matters: thread_returns looks targets up as absolute indexes, which the next pass
    // replaces with displacements. Both need the loop to be over, because forward targets are
    // patched as blocks end.
    thread_returns();
    relativise_branches();
  }

 private:
  // A branch that moves no values to a return is that return: the return
  // reads only the stack top, the stack below it or locals, all of which the
  // branch leaves as they are.
  void thread_returns() {
    auto& code = out_.code;
    for (size_t i = 0; i < code.size(); ++i) {
      Instr& in = code[i];
      // The word after a vector constant or a shuffle (a == 13) is 16 raw bytes that could look
      // like any operation, so it has to be stepped over.
      if (in.op == Op::V128Const || (in.op == Op::SimdOp && in.a == 13)) {
        ++i;  // the next word is data
        continue;
      }
      // The upper half of b is the number of slots to drop. The keep count in the lower half does
      // not matter here, since kept values stay in place when nothing below them is dropped.
      if (in.op != Op::Br || (in.b >> 32) != 0 || in.a >= code.size()) continue;
      // Overwriting the branch with a copy of its target keeps the instruction count, so other
      // targets stay right. The entries after a BrTable can be Br instructions too and get the
      // same treatment.
      const Instr& target = code[in.a];
      if (target.op == Op::Return || target.op == Op::ReturnLocal || target.op == Op::ReturnI32AddLL ||
          target.op == Op::ReturnI32SubLL || target.op == Op::ReturnI32Add || target.op == Op::ReturnI32Sub ||
          target.op == Op::ReturnI32AddLI)
        in = target;
    }
  }
  // Branch targets become displacements from the branch itself, so the
  // code does not depend on where the instruction array lives.
  void relativise_branches() {
    // A branch at 10 to 25 gets 15. A back-edge at 40 to 12 gets -28, which the unsigned field
    // holds as 0xFFFFFFE4, so a reader has to take it as signed.
    auto& code = out_.code;
    for (size_t i = 0; i < code.size(); ++i) {
      Instr& in = code[i];
      // An operation that keeps a target in a has to be listed here, or the target would stay an
      // absolute index. BrTable is absent because its a is an entry count; the branches that
      // follow it are converted one by one.
      switch (in.op) {
        case Op::Br: case Op::BrIf: case Op::BrUnless: case Op::BrLoop: case Op::BrIfLoop: case Op::BrIfEqz:
        case Op::BrIfEqzLoop: case Op::BrIfLocal: case Op::BrIfLoopLocal: case Op::BrIfEqzLocal:
        case Op::BrIfEqzLoopLocal: case Op::BrIfTee: case Op::BrIfEqzTee:
#define NOVRA_WASM_CMP_REL_AND(name) \
  case Op::BrIf##name##I: case Op::BrIfLoop##name##I: case Op::BrIf##name##LI: case Op::BrIfLoop##name##LI:
#define NOVRA_WASM_CMP_REL(X, name) \
  case Op::BrIf##name##I: case Op::BrIfLoop##name##I: case Op::BrIf##name##LI: case Op::BrIfLoop##name##LI:
        NOVRA_WASM_COMPARE_BRANCH_OPS(NOVRA_WASM_CMP_REL, _)
#undef NOVRA_WASM_CMP_REL
#define NOVRA_WASM_STEP_REL(X, name) case Op::BrIfLoop##name##Step:
        NOVRA_WASM_COMPARE_BRANCH_OPS(NOVRA_WASM_STEP_REL, _)
#undef NOVRA_WASM_STEP_REL
#define NOVRA_WASM_OPERAND_REL(X, name)                                                   \
  case Op::BrIf##name##S: case Op::BrIfLoop##name##S: case Op::BrIf##name##L: case Op::BrIfLoop##name##L: \
  case Op::BrIf##name##LL: case Op::BrIfLoop##name##LL:
        NOVRA_WASM_COMPARE_BRANCH_OPS(NOVRA_WASM_OPERAND_REL, _)
#undef NOVRA_WASM_OPERAND_REL
        NOVRA_WASM_CMP_REL_AND(I32And)
        NOVRA_WASM_CMP_REL_AND(I32AndEqz)
#undef NOVRA_WASM_CMP_REL_AND
          in.a = static_cast<uint32_t>(static_cast<int64_t>(in.a) - static_cast<int64_t>(i));
          break;
        // Skips the raw data word, whose bytes must not be altered even if they resemble a branch.
        case Op::V128Const:
          ++i;
          break;
        case Op::SimdOp:
          if (in.a == 13) ++i;
          break;
        default:
          break;
      }
    }
  }

  ValType read_valtype() {
    uint8_t b = r_.u8();
    switch (b) {
      case 0x7F: case 0x7E: case 0x7D: case 0x7C: case 0x7B: case 0x70: case 0x6F:
        return static_cast<ValType>(b);
    }
    malformed("malformed value type");
  }

  // local_offset_ turns the local index of the binary into the slot that emitted code uses. The
  // two drift apart once a local takes more than one slot.
  void add_local(ValType t) {
    locals_.push_back(t);
    local_offset_.push_back(local_slots_);
    local_slots_ += slot_count(t);
  }

  Ctrl& top() { return ctrls_.back(); }
  // Unreachable code is still type-checked but adds nothing to out_.code.
  bool live() const { return !ctrls_.back().unreachable && !ctrls_.back().dead; }

  // Returns the index where the operation ended up, possibly inside an earlier instruction, so
  // that link can patch a branch there; UINT32_MAX means nothing was emitted. The first matching
  // rule wins, and its result can feed a later one: local.get, i32.const and i32.add become
  // I32AddLI, and a local.set after them makes it I32AddLIS.
  uint32_t emit(Op op, uint32_t a = 0, uint64_t b = 0) {
    if (!live()) return UINT32_MAX;
    // Fold into the previous instruction when nothing can jump between them.
    if (label_at_ != pc() && !out_.code.empty()) {
      Instr& prev = out_.code.back();
      // The index of prev. A rule that also consumes the instruction before prev must check
      // label_at_ < at, because a label at `at` means a jump lands between the two. A label at at
      // - 1 does no harm: it is the start of the merged instruction.
      uint32_t at = pc() - 1;
      Op imm;
      bool narrow;
      // Two loads from local+immediate addresses, then an operation on both.
      if (at > 0 && label_at_ < at) {
        const Instr& first = out_.code[at - 1];
        uint32_t s1, s2, i1, i2;
        Op pair;
        if (load_pair(op, first.op, prev.op, pair) && load_address(first, s1, i1) && load_address(prev, s2, i2)) {
          out_.code.pop_back();
          // a carries both slots and b both immediates: slots 3 and 5 give a = 0x50003.
          // load_address has made sure that each slot fits 16 bits.
          out_.code.back() = Instr{pair, s1 | (s2 << 16), i1 | (static_cast<uint64_t>(i2) << 32)};
          return at - 1;
        }
        // The same with a write to a local between the loads that the first
        // load does not read: the write moves ahead of it. A trap in the
        // load ends the call, so no one sees the local written early.
        uint32_t dst;
        if (at > 1 && label_at_ < at - 1 && local_write(first, dst)) {
          const Instr& load = out_.code[at - 2];
          // If the write hit the local that gives the first load its address, moving it ahead
          // would change that address, hence dst != s1. The second load follows the write in
          // either order, so it may read dst.
          if (load_pair(op, load.op, prev.op, pair) && load_address(load, s1, i1) && load_address(prev, s2, i2) &&
              dst != s1) {
            Instr write = first;
            out_.code.pop_back();
            out_.code.back() = Instr{pair, s1 | (s2 << 16), i1 | (static_cast<uint64_t>(i2) << 32)};
            out_.code[at - 2] = write;
            return at - 1;
          }
        }
      }
      if (fused_binop(op, imm, narrow)) {
        if (prev.op == Op::Const) {
          // local.get x; const c; op  ->  one LI instruction
          if (at > 0 && label_at_ < at && out_.code[at - 1].op == Op::LocalGet) {
            uint32_t local = out_.code[at - 1].a;
            out_.code.pop_back();
            out_.code.back() = Instr{form(imm, 3), local, prev.b};
            return at - 1;
          }
          prev = Instr{imm, 0, prev.b};
          return at;
        }
        if (prev.op == Op::LocalGet) {
          prev = Instr{form(imm, 1), prev.a, 0};
          return at;
        }
        if (prev.op == Op::LocalGetLocalGet) {
          prev = Instr{form(imm, 2), prev.a, prev.b};
          return at;
        }
      }
      // A load from the address in one local stored to the address in another.
      if ((op == Op::I32Store || op == Op::I64Store) && prev.op == (op == Op::I32Store ? Op::I32Load : Op::I64Load) &&
          at > 0 && label_at_ < at && out_.code[at - 1].op == Op::LocalGetLocalGet &&
          out_.code[at - 1].a <= 0xFFFF && out_.code[at - 1].b <= 0xFFFF) {
        const Instr addrs = out_.code[at - 1];
        // The load's static offset goes in the low half and the store's in the high half. The
        // store address was pushed first, so a holds the destination's local in its low 16 bits
        // and the source's above it.
        uint64_t offsets = static_cast<uint32_t>(prev.b) | (b << 32);
        out_.code.pop_back();
        out_.code.back() = Instr{op == Op::I32Store ? Op::I32CopyLL : Op::I64CopyLL,
                                 addrs.a | (static_cast<uint32_t>(addrs.b) << 16), offsets};
        return at - 1;
      }
      // local.get a; local.get b; i32.const -1; i32.xor; i32.and
      if (op == Op::I32And && prev.op == Op::I32XorI && static_cast<uint32_t>(prev.b) == 0xFFFFFFFFu && at > 0 &&
          label_at_ < at && out_.code[at - 1].op == Op::LocalGetLocalGet) {
        // Xor with all ones flips each bit, so the sequence is a & ~b: 0b1100 and 0b1010 give
        // 0b0100.
        const Instr locals = out_.code[at - 1];
        out_.code.pop_back();
        out_.code.back() = Instr{Op::I32AndNotLL, locals.a, locals.b};
        return at - 1;
      }
      if (op == Op::I32Add && prev.op == Op::I32AndNotLL) {
        prev.op = Op::I32AndNotLLAdd;
        return at;
      }
      // A tee leaves the value on the stack, so the operation keeps its push and gains a local in
      // a, a field both operations leave unused.
      if (op == Op::LocalTee && (prev.op == Op::I32AddI || prev.op == Op::Select)) {
        prev = Instr{prev.op == Op::I32AddI ? Op::I32AddIT : Op::SelectT, a, prev.b};
        return at;
      }
      if (op == Op::I32Add && prev.op == Op::I32ShlI) {
        prev.op = Op::I32ShlIAdd;
        return at;
      }
      // Completes an array access, base + (index << shift) + offset. Shift counts act modulo 32,
      // so five bits are enough, and they go above the offset: shift 2 with offset 8 gives b =
      // 0x200000008.
      if ((op == Op::I32Load || op == Op::I64Load) && prev.op == Op::I32ShlIAdd && b <= UINT32_MAX) {
        prev = Instr{op == Op::I32Load ? Op::I32LoadShlAdd : Op::I64LoadShlAdd, 0, b | ((prev.b & 31) << 32)};
        return at;
      }
      // The push of the last argument moves into the call. A plain Call leaves b at 0, so the
      // field is free for the local.
      if (op == Op::Call && prev.op == Op::LocalGet) {
        prev = Instr{Op::CallL, a, prev.a};
        return at;
      }
      // The same for a last argument of a local plus an immediate, as in a recursive call on n -
      // 1: the immediate goes in the low half of b and the local above it.
      if (op == Op::Call && prev.op == Op::I32AddLI && prev.b <= UINT32_MAX) {
        prev = Instr{Op::CallI32AddLI, a, prev.b | (static_cast<uint64_t>(prev.a) << 32)};
        return at;
      }
      // For Return, a is the number of result slots. With exactly one, the value just computed is
      // all that is returned, so it need not be pushed first.
      if (op == Op::Return && a == 1 && (prev.op == Op::I32AddLL || prev.op == Op::I32SubLL)) {
        prev.op = prev.op == Op::I32AddLL ? Op::ReturnI32AddLL : Op::ReturnI32SubLL;
        return at;
      }
      if (op == Op::Return && a == 1 && (prev.op == Op::I32Add || prev.op == Op::I32Sub)) {
        prev.op = prev.op == Op::I32Add ? Op::ReturnI32Add : Op::ReturnI32Sub;
        return at;
      }
      if (op == Op::Return && a == 1 && prev.op == Op::I32AddLI) {
        prev.op = Op::ReturnI32AddLI;
        return at;
      }
      // Branches on a value also written to a local, when they move no
      // values; with i32.eqz between, on the value being zero.
      if (b == 0 && (op == Op::BrIf || op == Op::BrUnless) && prev.op == Op::LocalTee) {
        prev = Instr{op == Op::BrIf ? Op::BrIfTee : Op::BrIfEqzTee, a, prev.a};
        return at;
      }
      // The i32.eqz flips the sense, so the two names swap compared with the rule before: br_if is
      // now taken when the local is zero.
      if (b == 0 && (op == Op::BrIf || op == Op::BrUnless) && prev.op == Op::I32Eqz && at > 0 && label_at_ < at &&
          out_.code[at - 1].op == Op::LocalTee) {
        uint32_t local = out_.code[at - 1].a;
        out_.code.pop_back();
        out_.code.back() = Instr{op == Op::BrIf ? Op::BrIfEqzTee : Op::BrIfTee, a, local};
        return at - 1;
      }
      if (op == Op::LocalTee && prev.op == Op::I32Sub) {
        prev = Instr{Op::I32SubT, a, 0};
        return at;
      }
      if (op == Op::LocalTee && prev.op == Op::I32AddL) {
        prev = Instr{Op::I32AddLT, prev.a, a};
        return at;
      }
      // Calls through a table index in a local, after pushing another.
      if (op == Op::CallIndirect && prev.op == Op::LocalGet) {
        prev = Instr{Op::CallIndirectL, a, b | (static_cast<uint64_t>(prev.a) << 32)};
        return at;
      }
      // Both locals need a, so the type index moves to the low half of b and the table to the high
      // half. In the single-local form the type stays in a.
      if (op == Op::CallIndirect && prev.op == Op::LocalGetLocalGet && prev.a <= 0xFFFF && prev.b <= 0xFFFF) {
        prev = Instr{Op::CallIndirectLL, prev.a | static_cast<uint32_t>(prev.b << 16),
                     a | (static_cast<uint64_t>(b) << 32)};
        return at;
      }
      if (op == Op::I32Store && prev.op == Op::LocalGet) {
        // To a constant address, when the address is pushed just before.
        if (at > 0 && label_at_ < at && out_.code[at - 1].op == Op::Const) {
          // The sum is taken in 64 bits, so constant 0xFFFFFFFF with offset 1 stays 0x100000000
          // and does not wrap round to address 0.
          uint64_t address = static_cast<uint32_t>(out_.code[at - 1].b) + b;
          uint32_t local = prev.a;
          out_.code.pop_back();
          out_.code.back() = Instr{Op::I32StoreLC, local, address};
          return at - 1;
        }
        prev = Instr{Op::I32StoreL, prev.a, b};
        return at;
      }
      if (op == Op::LocalSet && prev.op == Op::I32AddL) {
        prev = Instr{Op::I32AddLS, prev.a, a};
        return at;
      }
      if (op == Op::LocalSet && prev.op == Op::I32Load && prev.b <= UINT32_MAX) {
        prev = Instr{Op::I32LoadS, a, prev.b};
        return at;
      }
      // Adds in a row, and an add into a local.
      if (op == Op::F64Add && prev.op == Op::F64Add) {
        // With c on top, the two adds stand for a + (b + c). The joined form has to keep that
        // order, because f64 rounding depends on it.
        prev.op = Op::F64AddAdd;
        return at;
      }
      if (op == Op::I32Add && prev.op == Op::I32Add) {
        prev.op = Op::I32AddAdd;
        return at;
      }
      // A third add does not join an AddAdd but waits as a plain add. The local.set after it is
      // what turns the two instructions into one.
      if (op == Op::LocalSet && (prev.op == Op::F64Add || prev.op == Op::I32Add) && at > 0 && label_at_ < at &&
          out_.code[at - 1].op == (prev.op == Op::F64Add ? Op::F64AddAdd : Op::I32AddAdd)) {
        Op three = prev.op == Op::F64Add ? Op::F64AddAddAddS : Op::I32AddAddAddS;
        out_.code.pop_back();
        out_.code.back() = Instr{three, a, 0};
        return at - 1;
      }
      if (op == Op::LocalSet && (prev.op == Op::F64Add || prev.op == Op::I32Add)) {
        prev = Instr{prev.op == Op::F64Add ? Op::F64AddS : Op::I32AddS, a, 0};
        return at;
      }
      // A load whose value is also written to a local.
      if (op == Op::LocalTee && (prev.op == Op::I32LoadL || prev.op == Op::I64LoadL) && prev.b <= UINT32_MAX) {
        prev = Instr{prev.op == Op::I32LoadL ? Op::I32LoadLT : Op::I64LoadLT, prev.a,
                     prev.b | (static_cast<uint64_t>(a) << 32)};
        return at;
      }
      // The upper half of b is the static offset in an LI load. It has to be zero, because the
      // local being written takes its place.
      if (op == Op::LocalTee && prev.op == Op::I32LoadLI && (prev.b >> 32) == 0) {
        prev = Instr{Op::I32LoadLIT, prev.a, prev.b | (static_cast<uint64_t>(a) << 32)};
        return at;
      }
      // A load added to the stack top.
      if (op == Op::I32Add && (prev.op == Op::I32LoadL || prev.op == Op::I32LoadLI)) {
        prev.op = prev.op == Op::I32LoadL ? Op::I32AddMemL : Op::I32AddMemLI;
        return at;
      }
      // f64.load is emitted as I64Load, and the type check guarantees an f64 operand here, so an
      // I64 load form in front of this add is an f64 load.
      if (op == Op::F64Add && (prev.op == Op::I64LoadL || prev.op == Op::I64LoadLI)) {
        prev.op = prev.op == Op::I64LoadL ? Op::F64AddMemL : Op::F64AddMemLI;
        return at;
      }
      if (op == Op::LocalTee && prev.op == Op::I32LoadC) {
        prev = Instr{Op::I32LoadCT, a, prev.b};
        return at;
      }
      if (op == Op::LocalSet && prev.op == Op::LocalGet) {
        // Three or four copies in a row, when their slots fit the fields.
        if (at > 0 && label_at_ < at && out_.code[at - 1].op == Op::LocalCopy2) {
          const Instr& two = out_.code[at - 1];
          uint32_t d1 = static_cast<uint32_t>(two.b), d2 = static_cast<uint32_t>(two.b >> 32);
          if (d1 <= 0xFFFF && d2 <= 0xFFFF && prev.a <= 0xFFFF && a <= 0xFFFF) {
            // a keeps the first two sources. From the bottom of b, 16 bits each, come the first
            // two targets, the third source and the third target.
            Instr three{Op::LocalCopy3, two.a,
                        d1 | (static_cast<uint64_t>(d2) << 16) | (static_cast<uint64_t>(prev.a) << 32) |
                            (static_cast<uint64_t>(a) << 48)};
            out_.code.pop_back();
            out_.code.back() = three;
            return at - 1;
          }
        }
        if (at > 0 && label_at_ < at && out_.code[at - 1].op == Op::LocalCopy3) {
          const Instr& three = out_.code[at - 1];
          // Four sources, then four targets. At ten bits each, hence the limit of 1024, a holds
          // three sources and b the rest: a fourth copy from slot 6 to slot 9 puts 6 in bits 0 to
          // 9 of b and 9 in bits 40 to 49.
          uint32_t f[8] = {three.a & 0xFFFFu,
                           three.a >> 16,
                           static_cast<uint32_t>(three.b >> 32) & 0xFFFFu,
                           prev.a,
                           static_cast<uint32_t>(three.b) & 0xFFFFu,
                           static_cast<uint32_t>(three.b >> 16) & 0xFFFFu,
                           static_cast<uint32_t>(three.b >> 48),
                           a};
          if (std::all_of(f, f + 8, [](uint32_t v) { return v < 1024; })) {
            Instr four{Op::LocalCopy4, f[0] | (f[1] << 10) | (f[2] << 20), 0};
            for (int k = 0; k < 5; ++k) four.b |= static_cast<uint64_t>(f[3 + k]) << (10 * k);
            out_.code.pop_back();
            out_.code.back() = four;
            return at - 1;
          }
        }
        // Two copies in a row become one instruction.
        if (at > 0 && label_at_ < at && out_.code[at - 1].op == Op::LocalCopy && out_.code[at - 1].a <= 0xFFFF &&
            prev.a <= 0xFFFF) {
          uint32_t src = prev.a;
          out_.code.pop_back();
          Instr& first = out_.code.back();
          // The copies keep their order in the fields because a later one may read what an earlier
          // one wrote: copying 1 to 2 and then 2 to 3 must leave slot 1's value in 3.
          first = Instr{Op::LocalCopy2, first.a | (src << 16), first.b | (static_cast<uint64_t>(a) << 32)};
          return at - 1;
        }
        prev = Instr{Op::LocalCopy, prev.a, a};
        return at;
      }
      // A store of a local's value to the address in another local.
      Op local_store;
      if (prev.op == Op::LocalGetLocalGet && fused_store(op, local_store)) {
        // The first local pushed is the address and the second the value. b holds the static
        // offset below and the value's slot above.
        prev = Instr{local_store, prev.a, b | (prev.b << 32)};
        // Two such stores in a row need six numbers, an address slot, a value slot and an offset
        // each. At 16 bits apiece they fill a and b exactly, so a larger one keeps the stores
        // apart.
        if (local_store == Op::I32StoreLL && at > 0 && label_at_ < at && out_.code[at - 1].op == Op::I32StoreLL) {
          const Instr first = out_.code[at - 1], second = prev;
          auto fits = [](const Instr& in) {
            return in.a <= 0xFFFF && (in.b >> 32) <= 0xFFFF && static_cast<uint32_t>(in.b) <= 0xFFFF;
          };
          if (fits(first) && fits(second)) {
            out_.code.pop_back();
            out_.code.back() = Instr{Op::I32StoreLL2, first.a | static_cast<uint32_t>((first.b >> 32) << 16),
                                     (first.b & 0xFFFFu) | (static_cast<uint64_t>(second.a) << 16) |
                                         ((second.b >> 32) << 32) | ((second.b & 0xFFFFu) << 48)};
            return at - 1;
          }
        }
        return at;
      }
      // A load from a constant address.
      if (prev.op == Op::Const && (op == Op::I32Load || op == Op::I64Load)) {
        // As with the store to a constant address, the 64-bit sum keeps an address beyond 32 bits
        // from wrapping.
        prev = Instr{op == Op::I32Load ? Op::I32LoadC : Op::I64LoadC, 0, static_cast<uint32_t>(prev.b) + b};
        return at;
      }
      // Branches on a mask test of a local or of the stack top, when they
      // move no values; with i32.eqz between, on the test failing.
      if (b == 0 && (op == Op::BrIf || op == Op::BrIfLoop || op == Op::BrUnless)) {
        bool loop = op == Op::BrIfLoop;
        bool negate = op == Op::BrUnless;
        // BrUnless and i32.eqz each flip the sense, and together they cancel out: an if on the eqz
        // of x & m jumps away when x & m is not zero.
        const Instr* test = &prev;
        if (prev.op == Op::I32Eqz && at > 0 && label_at_ < at) {
          test = &out_.code[at - 1];
          negate = !negate;
        }
        if (test->op == Op::I32AndI || test->op == Op::I32AndLI) {
          bool local = test->op == Op::I32AndLI;
          Op f = negate ? (local ? (loop ? Op::BrIfLoopI32AndEqzLI : Op::BrIfI32AndEqzLI)
                                 : (loop ? Op::BrIfLoopI32AndEqzI : Op::BrIfI32AndEqzI))
                        : (local ? (loop ? Op::BrIfLoopI32AndLI : Op::BrIfI32AndLI)
                                 : (loop ? Op::BrIfLoopI32AndI : Op::BrIfI32AndI));
          // For a local, the mask takes the low half of b and the local's slot the high half. a is
          // the branch target, filled in by link or when the block ends.
          uint64_t operand = local ? ((test->b & 0xFFFFFFFFu) | (static_cast<uint64_t>(test->a) << 32)) : test->b;
          if (test != &prev) out_.code.pop_back();
          out_.code.back() = Instr{f, a, operand};
          return pc() - 1;
        }
      }
      if (op == Op::LocalSet && prev.op == Op::Const) {
        prev = Instr{Op::LocalSetConst, a, prev.b};
        return at;
      }
      // local.get x; i32.const c; i32.add; load: the address from the local,
      // wrapped as the add wraps, plus the static offset.
      Op local_load;
      if (prev.op == Op::I32AddLI && fused_load(op, local_load)) {
        // Relies on each load's LI form directly following its L form in Op. The immediate and the
        // static offset stay apart because just the first add wraps: local 0xFFFFFFFC plus 8 is 4,
        // and offset 16 then gives 20.
        prev = Instr{static_cast<Op>(static_cast<uint32_t>(local_load) + 1), prev.a, (prev.b & 0xFFFFFFFFu) | (b << 32)};
        return at;
      }
      // An LL or LI form of a 32-bit operation, then a commutative i32 op
      // with the stack top.
      if ((op == Op::I32Add || op == Op::I32Xor || op == Op::I32And || op == Op::I32Or) &&
          prev.op >= first_fused32_ && prev.op <= last_fused32_) {
        // k is the place within one operation's run of forms: 2 LL, 3 LI, 4 LLS, 5 LIS, 6 to 9 an
        // LI followed by add, xor, and, or, and 10 to 13 an LL followed by the same. I32RotlLI
        // with i32.xor thus goes from 3 to 7, I32RotlLIXor.
        uint32_t k = (static_cast<uint32_t>(prev.op) - static_cast<uint32_t>(first_fused32_)) % kFusedForms32;
        uint32_t second = op == Op::I32Add ? 0 : op == Op::I32Xor ? 1 : op == Op::I32And ? 2 : 3;
        if (k == 2 || k == 3) {
          uint32_t target = (k == 3 ? 6 : 10) + second;
          prev.op = static_cast<Op>(static_cast<uint32_t>(prev.op) - k + target);
          // Just a xor can complete one of the rotation patterns.
          return op == Op::I32Xor ? fold_rotations(at) : at;
        }
      }
      // An LL or LI form of a 32-bit operation, then local.tee: write the
      // local and read it back, so that what follows can fuse with the read.
      if (op == Op::LocalTee && prev.op >= first_fused32_ && prev.op <= last_fused32_) {
        uint32_t k = (static_cast<uint32_t>(prev.op) - static_cast<uint32_t>(first_fused32_)) % kFusedForms32;
        if (k == 2 || k == 3) {
          // Two places on from LL is LLS and from LI is LIS. The low half of b keeps the second
          // local or the immediate, and the high half takes the local to write.
          prev = Instr{static_cast<Op>(static_cast<uint32_t>(prev.op) + 2), prev.a,
                       (prev.b & 0xFFFFFFFFu) | (static_cast<uint64_t>(a) << 32)};
          // The write is merged before the read is appended, since merge_adds works on the tail of
          // the code. Merging can shift the write down, so the read's index is counted from what
          // it returns.
          uint32_t set = merge_adds(at);
          out_.code.push_back(Instr{Op::LocalGet, a, 0});
          return set + 1;
        }
      }
      // An LL or LI form of a 32-bit operation, then local.set: write the local.
      if (op == Op::LocalSet && prev.op >= first_fused32_ && prev.op <= last_fused32_) {
        uint32_t k = (static_cast<uint32_t>(prev.op) - static_cast<uint32_t>(first_fused32_)) % kFusedForms32;
        if (k == 2 || k == 3) {
          prev = Instr{static_cast<Op>(static_cast<uint32_t>(prev.op) + 2), prev.a,
                       (prev.b & 0xFFFFFFFFu) | (static_cast<uint64_t>(a) << 32)};
          return merge_adds(at);
        }
      }
      if (prev.op == Op::LocalGet && fused_load(op, local_load)) {
        prev = Instr{local_load, prev.a, b};
        return at;
      }
      if (op == Op::Return && a == 1 && prev.op == Op::LocalGet) {
        prev = Instr{Op::ReturnLocal, prev.a, 0};
        return at;
      }
      // Once the pair is formed prev is no longer a LocalGet, so a third local.get starts a new
      // instruction.
      if (op == Op::LocalGet && prev.op == Op::LocalGet) {
        prev = Instr{Op::LocalGetLocalGet, prev.a, a};
        return at;
      }
      // Branches on an i32 comparison, when they move no values; an if
      // branches on the comparison failing.
      uint32_t cmp, shape;
      if (b == 0 && (op == Op::BrIf || op == Op::BrIfLoop || op == Op::BrUnless) && i32_compare(prev.op, cmp, shape)) {
        uint32_t loop = op == Op::BrIfLoop ? 1 : 0;
        // BrUnless jumps when the condition is false, and the fused branches jump when it is true,
        // so the opposite comparison is used: lt_s becomes ge_s.
        if (op == Op::BrUnless) cmp = kNegatedCompare[cmp];
        switch (shape) {
          case 0:
            prev = Instr{operand_branch(cmp, 0, loop), a, 0};
            return at;
          case 1:
            prev = Instr{operand_branch(cmp, 1, loop), a, prev.a};
            return at;
          case 2:
            // The first local goes in the low half of b and the second in the high half, keeping
            // left and right apart for the ordered comparisons.
            prev = Instr{operand_branch(cmp, 2, loop), a, prev.a | (static_cast<uint64_t>(prev.b) << 32)};
            return at;
          default:
            // br_if on the I and LI forms is folded below, with the steps
            // of a loop's counter.
            if (op != Op::BrUnless) break;
            prev = shape == 3 ? Instr{immediate_branch(cmp, false), a, prev.b}
                              : Instr{immediate_branch(cmp, true), a,
                                      (prev.b & 0xFFFFFFFFu) | (static_cast<uint64_t>(prev.a) << 32)};
            return at;
        }
      }
      if ((op == Op::BrIf || op == Op::BrIfLoop) && b == 0) {
        // A loop ending in i = i + 1 and br_if i < 100 gets here as I32AddLIS followed by
        // I32LtSLI. The comparison and the branch join first, and fold_step then takes in the
        // increment.
        bool loop = op == Op::BrIfLoop;
        switch (prev.op) {
#define NOVRA_WASM_CMP_CASE(X, name)                                                           \
  case Op::name##I:                                                                            \
    prev = Instr{loop ? Op::BrIfLoop##name##I : Op::BrIf##name##I, a, prev.b};                 \
    return at;                                                                                 \
  case Op::name##LI:                                                                           \
    prev = Instr{loop ? Op::BrIfLoop##name##LI : Op::BrIf##name##LI, a,                        \
                 (prev.b & 0xFFFFFFFFu) | (static_cast<uint64_t>(prev.a) << 32)};              \
    return loop ? fold_step(at, Op::BrIfLoop##name##Step) : at;
          NOVRA_WASM_COMPARE_BRANCH_OPS(NOVRA_WASM_CMP_CASE, _)
#undef NOVRA_WASM_CMP_CASE
          default:
            break;
        }
      }
      // Branches on a local's value, when they move no values: `b` the local.
      if (prev.op == Op::LocalGet && b == 0 && (op == Op::BrIf || op == Op::BrIfLoop || op == Op::BrUnless)) {
        Op f = op == Op::BrIf ? Op::BrIfLocal : op == Op::BrIfLoop ? Op::BrIfLoopLocal : Op::BrIfEqzLocal;
        prev = Instr{f, a, prev.a};
        return at;
      }
      if (prev.op == Op::I32Eqz && b == 0 && (op == Op::BrIf || op == Op::BrIfLoop || op == Op::BrUnless) && at > 0 &&
          label_at_ < at && out_.code[at - 1].op == Op::LocalGet) {
        uint32_t local = out_.code[at - 1].a;
        out_.code.pop_back();
        // Here too an if on an eqz is a double negation, so BrUnless becomes the branch on a
        // nonzero local.
        Op f = op == Op::BrIfLoop ? Op::BrIfEqzLoopLocal : op == Op::BrIf ? Op::BrIfEqzLocal : Op::BrIfLocal;
        out_.code.back() = Instr{f, a, local};
        return at - 1;
      }
      if (op == Op::LocalSet && prev.op == Op::I32LoadL && prev.b <= UINT32_MAX) {
        prev = Instr{Op::I32LoadLS, prev.a, prev.b | (static_cast<uint64_t>(a) << 32)};
        return at;
      }
      // Unlike the rules that need b == 0, this one also serves branches that move values, because
      // b is passed on unchanged.
      if (prev.op == Op::I32Eqz && (op == Op::BrIf || op == Op::BrIfLoop || op == Op::BrUnless)) {
        Op f = op == Op::BrIf ? Op::BrIfEqz : op == Op::BrIfLoop ? Op::BrIfEqzLoop : Op::BrIf;
        prev = Instr{f, a, b};
        return at;
      }
    }
    out_.code.push_back(Instr{op, a, b});
    return static_cast<uint32_t>(out_.code.size() - 1);
  }
  // A loop back-edge at `at` comparing a local with an immediate, after
  // that local stepped by a small immediate: one instruction for both.
  uint32_t fold_step(uint32_t at, Op step_op) {
    if (at == 0 || label_at_ >= at) return at;
    const Instr br = out_.code[at];
    // Two increments in a row were already joined by merge_adds before the branch arrived, so the
    // counter's step has to be taken out of the pair again.
    if (out_.code[at - 1].op == Op::I32AddLIS2) {
      // The pair's second add steps the counter: keep the first on its own.
      const Instr pair = out_.code[at - 1];
      uint32_t slot = static_cast<uint32_t>(pair.b >> 16) & 0xFFFFu;
      // The second add must read and write one local, and it must be the one the branch compares.
      if (((pair.b >> 32) & 0xFFFFu) != slot || static_cast<uint32_t>(br.b >> 32) != slot) return at;
      // The int16_t cast restores the sign: a packed 0xFFFF becomes -1 again, stored as 0xFFFFFFFF
      // like any I32AddLIS immediate.
      out_.code[at - 1] = Instr{Op::I32AddLIS, pair.a & 0xFFFFu,
                                static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(pair.b))) |
                                    (static_cast<uint64_t>(pair.a >> 16) << 32)};
      out_.code[at] = Instr{step_op, br.a, (br.b & 0xFFFFFFFFu) | (static_cast<uint64_t>(slot) << 32) |
                                               ((pair.b >> 48) << 48)};
      return at;
    }
    if (out_.code[at - 1].op != Op::I32AddLIS) return at;
    const Instr& inc = out_.code[at - 1];
    uint32_t slot = inc.a;
    auto step = static_cast<int32_t>(static_cast<uint32_t>(inc.b));
    // The add has to read and write the very local that the branch compares, and slot and step
    // must fit 16 bits each. Otherwise both instructions stay as they are.
    if (static_cast<uint32_t>(inc.b >> 32) != slot || static_cast<uint32_t>(br.b >> 32) != slot || slot > 0xFFFF ||
        step < INT16_MIN || step > INT16_MAX)
      return at;
    out_.code.pop_back();
    // From the bottom, b holds the compared immediate, the slot and the step: slot 2 stepping by 1
    // against 100 gives 0x0001000200000064.
    out_.code.back() = Instr{step_op, br.a,
                             (br.b & 0xFFFFFFFFu) | (static_cast<uint64_t>(slot) << 32) |
                                 (static_cast<uint64_t>(static_cast<uint16_t>(step)) << 48)};
    return at - 1;
  }
  // The rotations and shifts that hash functions xor together (SHA-2's
  // sigma functions): an I32RotlLIXor or I32ShrULIXor at `at` after the
  // rotations it combines with, of the same local, becomes one instruction
  // with the amounts packed a byte each into `b`.
  uint32_t fold_rotations(uint32_t at) {
    if (at == 0 || label_at_ >= at) return at;
    const Instr last = out_.code[at];
    const Instr before = out_.code[at - 1];
    // Rotation and shift counts act modulo 32, so five bits suffice and fit a byte.
    auto amount = [](const Instr& in) { return static_cast<uint64_t>(static_cast<uint32_t>(in.b) & 31u); };
    if (last.op == Op::I32RotlLIXor && before.a == last.a) {
      if (before.op == Op::I32RotlLI) {
        out_.code.pop_back();
        // Rotations by 7 and 18 give b = 0x1207, and a third one by 3 would add 0x30000.
        out_.code.back() = Instr{Op::I32Rotl2XorL, last.a, amount(before) | (amount(last) << 8)};
        return at - 1;
      }
      if (before.op == Op::I32Rotl2XorL) {
        out_.code.pop_back();
        out_.code.back() = Instr{Op::I32Rotl3XorL, last.a, before.b | (amount(last) << 16)};
        return at - 1;
      }
      return at;
    }
    // rotl(top, r1) ^ rotl(x, r2) ^ (x >> r3)
    if (last.op == Op::I32ShrULIXor && before.op == Op::I32RotlLIXor && before.a == last.a && at > 1 &&
        label_at_ < at - 1 && out_.code[at - 2].op == Op::I32RotlI) {
      // Three instructions become one, so two are popped and the third is overwritten, which is
      // why the index drops by 2. The first rotation works on the stack top, so it has no local to
      // compare with the others.
      const Instr first = out_.code[at - 2];
      out_.code.pop_back();
      out_.code.pop_back();
      out_.code.back() = Instr{Op::I32RotlRotlShrXor, last.a, amount(first) | (amount(before) << 8) | (amount(last) << 16)};
      return at - 2;
    }
    return at;
  }
  // An I32AddLIS at `at` after another one: one instruction for both when
  // their fields fit.
  uint32_t merge_adds(uint32_t at) {
    if (at == 0 || label_at_ >= at || out_.code[at].op != Op::I32AddLIS || out_.code[at - 1].op != Op::I32AddLIS)
      return at;
    const Instr first = out_.code[at - 1], second = out_.code[at];
    // The immediate is tested as a signed number: -1 is stored as 0xFFFFFFFF and still fits 16
    // bits.
    auto fits = [](const Instr& in) {
      auto imm = static_cast<int32_t>(static_cast<uint32_t>(in.b));
      return in.a <= 0xFFFF && (in.b >> 32) <= 0xFFFF && imm >= INT16_MIN && imm <= INT16_MAX;
    };
    if (!fits(first) || !fits(second)) return at;
    out_.code.pop_back();
    // a holds the first add's source and target; b holds, from the bottom, the first immediate,
    // the second source, the second target and the second immediate. Adding 4 to slot 1 and then
    // to slot 2 gives a = 0x10001 and b = 0x0004000200020004.
    out_.code.back() = Instr{Op::I32AddLIS2, first.a | static_cast<uint32_t>((first.b >> 32) << 16),
                             (first.b & 0xFFFFu) | (static_cast<uint64_t>(second.a) << 16) |
                                 ((second.b >> 32) << 32) | ((second.b & 0xFFFFu) << 48)};
    // The new pair may be the pointer stepping after a copy, which can be folded once more.
    return fold_copy_step(at - 1);
  }
  // A copy through two locals at `at` - 1, then the I32AddLIS2 at `at`
  // stepping both locals by the width copied: one instruction for both.
  uint32_t fold_copy_step(uint32_t at) {
    if (at == 0 || label_at_ >= at) return at;
    const Instr copy = out_.code[at - 1], pair = out_.code[at];
    if (copy.op != Op::I32CopyLL && copy.op != Op::I64CopyLL) return at;
    const int32_t width = copy.op == Op::I32CopyLL ? 4 : 8;
    const uint32_t to = copy.a & 0xFFFFu, from = copy.a >> 16;
    const uint32_t s1 = pair.a & 0xFFFFu, d1 = pair.a >> 16;
    const uint32_t s2 = static_cast<uint32_t>(pair.b >> 16) & 0xFFFFu, d2 = static_cast<uint32_t>(pair.b >> 32) & 0xFFFFu;
    const int32_t i1 = static_cast<int16_t>(pair.b), i2 = static_cast<int16_t>(pair.b >> 48);
    // Each add has to step its own local by exactly the bytes copied. A copy with one local for
    // both addresses is left alone, because the pair would advance it twice.
    if (s1 != d1 || s2 != d2 || i1 != width || i2 != width || to == from) return at;
    // The increments may come in either order, since they touch different locals.
    if (!((d1 == to && d2 == from) || (d1 == from && d2 == to))) return at;
    out_.code.pop_back();
    // The copy keeps its locals and offsets. The steps need no field because the operation implies
    // the width.
    out_.code.back().op = copy.op == Op::I32CopyLL ? Op::I32CopyLLStep : Op::I64CopyLLStep;
    return at - 1;
  }
  // The i32 comparisons in the order of their fused branches, and the
  // comparison that is true exactly when each one is false.
  static constexpr Op kCompares[] = {Op::I32Eq,  Op::I32Ne,  Op::I32LtS, Op::I32LtU, Op::I32GtS,
                                     Op::I32GtU, Op::I32LeS, Op::I32LeU, Op::I32GeS, Op::I32GeU};
  // Has to keep the order of kCompares, because one index is used for both tables.
  static constexpr Op kCompareImms[] = {Op::I32EqI,  Op::I32NeI,  Op::I32LtSI, Op::I32LtUI, Op::I32GtSI,
                                        Op::I32GtUI, Op::I32LeSI, Op::I32LeUI, Op::I32GeSI, Op::I32GeUI};
  // Indexed by position in kCompares: lt_s at 2 maps to 8, ge_s, and 8 maps back to 2.
  static constexpr uint32_t kNegatedCompare[] = {1, 0, 8, 9, 6, 7, 4, 5, 2, 3};
  // Whether `op` is an i32 comparison pushing its result, which one, and
  // the shape of its operands: 0 both on the stack, 1 the stack top and a
  // local (L), 2 two locals (LL), 3 the stack top and an immediate (I), 4 a
  // local and an immediate (LI).
  static bool i32_compare(Op op, uint32_t& cmp, uint32_t& shape) {
    // Translates the form number k (I, L, LL, LI) to the shape numbers used by the branches.
    static constexpr uint32_t kShapeOfForm[] = {3, 1, 2, 4};
    // cmp is itself the loop counter, so it holds the match on a true result and runs past the
    // table on false.
    for (cmp = 0; cmp < std::size(kCompares); ++cmp) {
      if (op == kCompares[cmp]) {
        shape = 0;
        return true;
      }
      for (uint32_t k = 0; k < 4; ++k)
        if (op == form(kCompareImms[cmp], k)) {
          shape = kShapeOfForm[k];
          return true;
        }
    }
    return false;
  }
  // The fused branch on comparison `cmp` with operands of shape 0, 1 or 2.
  static Op operand_branch(uint32_t cmp, uint32_t shape, uint32_t loop) {
    // For lt_u (3) on two locals (2) in a loop, 18 + 4 + 1 gives the 23rd place after BrIfI32EqS.
    return static_cast<Op>(static_cast<uint32_t>(Op::BrIfI32EqS) + 6 * cmp + 2 * shape + loop);
  }
  // The fused br_if (not in a loop) on comparison `cmp` with an immediate.
  static Op immediate_branch(uint32_t cmp, bool local) {
    // For gt_u (5) with a local, 20 + 2 gives the 22nd place after BrIfI32EqI. Loop branches on
    // immediates are chosen by the macro cases in emit instead.
    return static_cast<Op>(static_cast<uint32_t>(Op::BrIfI32EqI) + 4 * cmp + (local ? 2 : 0));
  }
  // These checks stop the build when enumerators are added or removed inside the range, before the
  // arithmetic can pick a wrong branch. They test the last entry, so a swap in the middle would
  // pass.
  static_assert(static_cast<uint32_t>(Op::BrIfLoopI32GeULL) == static_cast<uint32_t>(Op::BrIfI32EqS) + 6 * 9 + 5,
                "six fused branches per comparison, in the order of kCompares");
  static_assert(static_cast<uint32_t>(Op::BrIfI32GeULI) == static_cast<uint32_t>(Op::BrIfI32EqI) + 4 * 9 + 2,
                "four fused branches on immediates per comparison, in the order of kCompares");
  // A jump may land here: the next instruction must stay separate.
  void mark_label() { label_at_ = pc(); }
  // Valid just because the forms of an operation are consecutive enumerators beginning with I.
  static Op form(Op imm, uint32_t k) { return static_cast<Op>(static_cast<uint32_t>(imm) + k); }
  static bool fused_binop(Op op, Op& imm, bool& narrow) {
    switch (op) {
#define NOVRA_WASM_FUSED_CASE32(X, name) \
  case Op::name:                         \
    imm = Op::name##I;                   \
    narrow = true;                       \
    return true;
#define NOVRA_WASM_FUSED_CASE64(X, name) \
  case Op::name:                         \
    imm = Op::name##I;                   \
    narrow = false;                      \
    return true;
      NOVRA_WASM_FUSABLE_BINOPS32(NOVRA_WASM_FUSED_CASE32, _)
      NOVRA_WASM_FUSABLE_BINOPS64(NOVRA_WASM_FUSED_CASE64, _)
#undef NOVRA_WASM_FUSED_CASE32
#undef NOVRA_WASM_FUSED_CASE64
      default:
        return false;
    }
  }
  // The two ends of the run that holds the forms of the 32-bit operations. The code that divides
  // by kFusedForms32 needs this run to be made of whole, equally ordered groups.
  static constexpr Op first_fused32_ = Op::I32AddI;
  static constexpr Op last_fused32_ = Op::I32GeULLOr;
  // Gives the L form; emit reaches the LI form by adding one.
  static bool fused_load(Op op, Op& local) {
    switch (op) {
#define NOVRA_WASM_LOAD_CASE(X, name) \
  case Op::name:                      \
    local = Op::name##L;              \
    return true;
      NOVRA_WASM_FUSABLE_LOADS(NOVRA_WASM_LOAD_CASE, _)
#undef NOVRA_WASM_LOAD_CASE
      default:
        return false;
    }
  }
  // Whether `in` only writes local `dst` from locals and immediates,
  // leaving the stack and memory alone.
  static bool local_write(const Instr& in, uint32_t& dst) {
    // Each operation keeps its target in a different place: LocalCopy in b, LocalSetConst in a,
    // the LLS and LIS forms in the upper half of b. Copies of several locals are not accepted, as
    // there would be more than one dst.
    if (in.op == Op::LocalCopy) {
      dst = static_cast<uint32_t>(in.b);
      return true;
    }
    if (in.op == Op::LocalSetConst) {
      dst = in.a;
      return true;
    }
    if (in.op >= first_fused32_ && in.op <= last_fused32_) {
      uint32_t k = (static_cast<uint32_t>(in.op) - static_cast<uint32_t>(first_fused32_)) % kFusedForms32;
      if (k == 4 || k == 5) {  // LLS, LIS
        dst = static_cast<uint32_t>(in.b >> 32);
        return true;
      }
    }
    return false;
  }
  static bool fused_store(Op op, Op& local) {
    switch (op) {
#define NOVRA_WASM_STORE_CASE(X, name) \
  case Op::name:                       \
    local = Op::name##LL;              \
    return true;
      NOVRA_WASM_FUSABLE_STORES(NOVRA_WASM_STORE_CASE, _)
#undef NOVRA_WASM_STORE_CASE
      default:
        return false;
    }
  }
  // The slot and immediate of a load whose address is a local plus an
  // immediate with no static offset, when the slot fits 16 bits.
  static bool load_address(const Instr& in, uint32_t& slot, uint32_t& imm) {
    bool li;
    // The slot limit is there because a pair packs two slots in the 32 bits of a.
    if (!local_load_form(in.op, li) || in.a > 0xFFFF) return false;
    // An L form uses the whole of b as static offset, while an LI form keeps it in the upper half
    // above the immediate. The pair has room for the immediates alone, so any offset rules it out.
    if (li ? (in.b >> 32) != 0 : in.b != 0) return false;
    slot = in.a;
    imm = li ? static_cast<uint32_t>(in.b) : 0;
    return true;
  }
  // Whether `op` is a load from a local (L) or from a local plus an
  // immediate (LI, then `li` is set).
  static bool local_load_form(Op op, bool& li) {
    switch (op) {
#define NOVRA_WASM_LOAD_FORM_CASE(X, name) \
  case Op::name##L:                        \
    li = false;                            \
    return true;                           \
  case Op::name##LI:                       \
    li = true;                             \
    return true;
      NOVRA_WASM_FUSABLE_LOADS(NOVRA_WASM_LOAD_FORM_CASE, _)
#undef NOVRA_WASM_LOAD_FORM_CASE
      default:
        return false;
    }
  }
  // The operation `op` on two loads of one kind, `left` and `right`.
  static bool load_pair(Op op, Op left, Op right, Op& out) {
// L and LI loads may be mixed in a pair, since load_address describes an L load as one with
// immediate 0.
#define NOVRA_WASM_PAIR_CASE(X, name, kind)                                                        \
  if (op == Op::name && (left == Op::kind##L || left == Op::kind##LI) &&                           \
      (right == Op::kind##L || right == Op::kind##LI)) {                                           \
    out = Op::name##Of##kind;                                                                      \
    return true;                                                                                   \
  }
    NOVRA_WASM_LOAD_PAIRS(NOVRA_WASM_PAIR_CASE, _)
#undef NOVRA_WASM_PAIR_CASE
    return false;
  }
  // Lays the 16 bytes over a whole Instr so that data can sit inline in the code. The instruction
  // before it is what tells a reader that this word is not an operation.
  void emit_raw16(const uint8_t* bytes) {
    if (!live()) return;
    Instr in{};
    std::memcpy(&in, bytes, 16);
    out_.code.push_back(in);
    mark_label();  // raw data, never to be fused with
  }
  uint32_t pc() const { return static_cast<uint32_t>(out_.code.size()); }

  void push(ValType t) { push_raw(static_cast<uint8_t>(t)); }
  // Also tracks the highest slot count seen, from which max_stack_slots is made. An unknown
  // operand adds nothing, which is fine because code that meets one is not emitted.
  void push_raw(uint8_t t) {
    vals_.push_back(t);
    if (t != kUnknown) slots_ += slot_count(static_cast<ValType>(t));
    if (slots_ > max_slots_) max_slots_ = slots_;
  }
  uint8_t pop_any() {
    Ctrl& c = top();
    // A block may not take operands from below its own height, since those belong to the enclosing
    // block. In unreachable code an empty stack instead supplies unknown operands without end.
    if (vals_.size() == c.height) {
      if (c.unreachable) return kUnknown;
      invalid("type mismatch");
    }
    uint8_t t = vals_.back();
    vals_.pop_back();
    if (t != kUnknown) slots_ -= slot_count(static_cast<ValType>(t));
    return t;
  }
  // Returns the type actually found, which br_table needs to put the operands back as they were.
  uint8_t pop(ValType expect) {
    uint8_t t = pop_any();
    if (t != kUnknown && t != static_cast<uint8_t>(expect)) invalid("type mismatch");
    return t;
  }
  void pop_all(const std::vector<ValType>& ts) {
    // The last type in the list lies on top, so the list is popped backwards.
    for (size_t i = ts.size(); i-- > 0;) pop(ts[i]);
  }
  void push_all(const std::vector<ValType>& ts) {
    for (ValType t : ts) push(t);
  }
  // Discards the block's operands, so later pops yield unknown ones. It has to come after emit,
  // because live() is false from here on and the instruction itself would be lost.
  void set_unreachable() {
    Ctrl& c = top();
    vals_.resize(c.height);
    slots_ = c.slot_height;
    c.unreachable = true;
  }

  // The caller must have popped the parameters already, because both heights are measured below
  // them. They are pushed again as the block's first operands.
  void push_ctrl(CtrlKind kind, std::vector<ValType> params, std::vector<ValType> results) {
    Ctrl c{kind, std::move(params), std::move(results), static_cast<uint32_t>(vals_.size()), slots_, false, false, 0, UINT32_MAX, {}};
    // Has to be read from the enclosing block, so it comes before the new entry is pushed.
    c.dead = top().unreachable || top().dead;
    c.loop_pc = pc();
    // Back-edges land on this index. Without the label, the first instruction of the body could
    // fold into one before the loop, and a jump back would repeat work or miss some.
    if (kind == CtrlKind::Loop) mark_label();
    ctrls_.push_back(std::move(c));
    push_all(ctrls_.back().params);
  }

  const std::vector<ValType>& label_types(const Ctrl& c) const {
    // A branch to a loop goes back to its start and supplies the parameters; a branch to another
    // kind of block goes to its end and supplies the results.
    return c.kind == CtrlKind::Loop ? c.params : c.results;
  }

  void block_type(std::vector<ValType>& params, std::vector<ValType>& results) {
    // The byte is looked at without being consumed, since it may be the first of a multi-byte type
    // index.
    uint8_t b = r_.peek();
    if (b == 0x40) {
      r_.u8();
      return;
    }
    if (b == 0x7F || b == 0x7E || b == 0x7D || b == 0x7C || b == 0x7B || b == 0x70 || b == 0x6F) {
      r_.u8();
      results.push_back(static_cast<ValType>(b));
      return;
    }
    // With 33 signed bits each 32-bit index is non-negative, while the one-byte type codes read as
    // negative numbers. A negative value here is thus a type code that is not known.
    int64_t idx = r_.s33();
    if (idx < 0) malformed("malformed value type");
    if (static_cast<uint64_t>(idx) >= m_.types.size()) invalid(fmt::format("unknown type {}", idx));
    params = m_.types[idx].params;
    results = m_.types[idx].results;
  }

  Ctrl& label(uint32_t depth) {
    if (depth >= ctrls_.size()) invalid(fmt::format("unknown label {}", depth));
    // Depth 0 is the innermost block. The reference holds until ctrls_ next changes.
    return ctrls_[ctrls_.size() - 1 - depth];
  }

  // drop << 32 | keep, for a branch to `c` with the current stack.
  uint64_t branch_shape(const Ctrl& c) const {
    // Call this with the label's operands still on the stack and a branch condition already
    // popped. With 5 slots in use, a block begun at 2 and 1 slot to keep, drop is 2 and the result
    // 0x200000001. Zero means that no values move, which the folds in emit test for.
    uint32_t keep = slots_of(label_types(c));
    uint32_t drop = slots_ - keep - c.slot_height;
    return (static_cast<uint64_t>(drop) << 32) | keep;
  }

  // A branch instruction already emitted at `at` to block `c`.
  void link(Ctrl& c, uint32_t at) {
    // UINT32_MAX means the branch was in unreachable code and was not emitted. A loop's target
    // lies behind and is known at once; other blocks collect the index until their end is reached.
    if (at == UINT32_MAX) return;
    if (c.kind == CtrlKind::Loop)
      out_.code[at].a = c.loop_pc;
    else
      c.fixups.push_back(at);
  }

  // Alignment is an exponent: a 4-byte access passes 2, so a stated 3 is refused. A smaller value
  // is accepted and has no effect on the emitted code.
  void memarg(uint32_t natural_align, uint64_t& offset) {
    uint32_t align = r_.u32();
    offset = r_.u32();
    if (m_.memories.empty()) invalid("unknown memory 0");
    if (align > natural_align) invalid("alignment must not be larger than natural");
  }

  void need_memory() {
    if (m_.memories.empty()) invalid("unknown memory 0");
  }
  // Memory instructions carry a byte where a memory index would stand, and just memory 0 is
  // accepted.
  void zero_byte() {
    if (r_.u8() != 0) malformed("zero byte expected");
  }
  uint32_t table_index() {
    uint32_t t = r_.u32();
    if (t >= m_.tables.size()) invalid(fmt::format("unknown table {}", t));
    return t;
  }
  uint32_t elem_index() {
    uint32_t e = r_.u32();
    if (e >= m_.elems.size()) invalid(fmt::format("unknown elem segment {}", e));
    return e;
  }
  // Data segments come after the code in a module, so an index can be checked here just by the
  // count that was announced in advance.
  uint32_t data_index() {
    uint32_t d = r_.u32();
    if (!m_.has_data_count) malformed("data count section required");
    if (d >= m_.data_count) invalid(fmt::format("unknown data segment {}", d));
    return d;
  }

  // op decides which bits are read and result is merely the type the checker records, so an f32
  // load can pass I32Load.
  void load(Op op, uint32_t natural, ValType result) {
    uint64_t off;
    memarg(natural, off);
    pop(ValType::I32);
    push(result);
    emit(op, 0, off);
  }
  void store(Op op, uint32_t natural, ValType value) {
    uint64_t off;
    memarg(natural, off);
    // The value lies above the address.
    pop(value);
    pop(ValType::I32);
    emit(op, 0, off);
  }

  // Does the type part of a call; the caller picks and emits the instruction.
  void do_call(const FuncType& t) {
    pop_all(t.params);
    push_all(t.results);
  }

  // Handles one instruction: immediates are read, operands popped and pushed, and the operation
  // emitted. Cases that end a path, such as br and return, call set_unreachable last, because emit
  // drops whatever comes after it.
  void step() {
    uint8_t op = r_.u8();
    switch (op) {
      case 0x00:
        emit(Op::Unreachable);
        set_unreachable();
        return;
      case 0x01:
        return;
      case 0x02: case 0x03: {
        std::vector<ValType> ps, rs;
        block_type(ps, rs);
        pop_all(ps);
        push_ctrl(op == 0x02 ? CtrlKind::Block : CtrlKind::Loop, std::move(ps), std::move(rs));
        return;
      }
      case 0x04: {
        std::vector<ValType> ps, rs;
        block_type(ps, rs);
        pop(ValType::I32);
        pop_all(ps);
        // The condition lay above the parameters. b stays 0 since the jump moves no values: the
        // parameters are already in place for either arm.
        uint32_t at = emit(Op::BrUnless);
        push_ctrl(CtrlKind::If, std::move(ps), std::move(rs));
        top().if_branch = at;
        return;
      }
      case 0x05: {
        Ctrl& c = top();
        if (c.kind != CtrlKind::If) invalid("else without matching if");
        pop_all(c.results);
        if (vals_.size() != c.height) invalid("type mismatch");
        // Takes the first arm past the else arm to the end. It must be emitted before if_branch is
        // patched, so that a false condition lands behind this jump; if the first arm cannot reach
        // its end, no jump is needed.
        uint32_t at = emit(Op::Br, 0, 0);
        if (at != UINT32_MAX) c.fixups.push_back(at);
        if (c.if_branch != UINT32_MAX) out_.code[c.if_branch].a = pc();
        mark_label();
        c.if_branch = UINT32_MAX;
        c.kind = CtrlKind::Else;
        // The else arm starts reachable whatever the first arm did, with the operands as they were
        // on entry. dead is kept, since it comes from outside.
        c.unreachable = false;
        vals_.resize(c.height);
        slots_ = c.slot_height;
        push_all(c.params);
        return;
      }
      case 0x0B: {
        Ctrl& c = top();
        pop_all(c.results);
        if (vals_.size() != c.height) invalid("type mismatch");
        // Without an else, a false condition hands the parameters on as the results, so the two
        // lists have to be the same.
        if (c.kind == CtrlKind::If && c.params != c.results) invalid("type mismatch");
        if (c.kind == CtrlKind::Function) {
          // The closing Return is emitted even if the body cannot fall through to it, because
          // conditional branches and table entries to the function's label are patched to land on
          // it.
          c.unreachable = false;
          // Keeps the Return a separate instruction when something jumps to it. Otherwise it may
          // fold with the value before it, for example to ReturnLocal.
          if (!c.fixups.empty()) mark_label();
          uint32_t end_pc = pc();
          emit(Op::Return, out_.result_slots);
          for (uint32_t f : c.fixups) out_.code[f].a = end_pc;
          ctrls_.pop_back();
          return;
        }
        mark_label();
        uint32_t end_pc = pc();
        if (c.if_branch != UINT32_MAX) out_.code[c.if_branch].a = end_pc;
        for (uint32_t f : c.fixups) out_.code[f].a = end_pc;
        // Moved out first because c no longer exists after pop_back.
        std::vector<ValType> results = std::move(c.results);
        uint32_t base = c.slot_height;
        ctrls_.pop_back();
        slots_ = base;
        vals_.resize(vals_.size());
        push_all(results);
        return;
      }
      case 0x0C: {
        uint32_t depth = r_.u32();
        Ctrl& target = label(depth);
        const auto& types = label_types(target);
        // branch_shape makes sense just in reachable code, where slots_ covers all operands. It is
        // taken before the operands are popped, as it counts them among the slots in use.
        if (live()) {
          if (target.kind == CtrlKind::Function) {
            pop_all(types);
            emit(Op::Return, out_.result_slots);
          } else {
            uint64_t shape = branch_shape(target);
            pop_all(types);
            link(target, emit(target.kind == CtrlKind::Loop ? Op::BrLoop : Op::Br, 0, shape));
          }
        } else {
          pop_all(types);
        }
        set_unreachable();
        return;
      }
      case 0x0D: {
        uint32_t depth = r_.u32();
        pop(ValType::I32);
        Ctrl& target = label(depth);
        const auto& types = label_types(target);
        // In unreachable code unknown operands have no slots and the subtraction would mean
        // nothing. emit drops the instruction there, so 0 does as a placeholder.
        uint64_t shape = live() ? branch_shape(target) : 0;
        pop_all(types);
        link(target, emit(target.kind == CtrlKind::Loop ? Op::BrIfLoop : Op::BrIf, 0, shape));
        // When the branch is not taken, the operands stay and have the label's types from here on.
        push_all(types);
        return;
      }
      case 0x0E: {
        uint32_t n = r_.count(1);
        std::vector<uint32_t> depths(n + 1);
        // The default target follows the n listed ones, so n = 2 reads three depths.
        for (uint32_t i = 0; i <= n; ++i) depths[i] = r_.u32();
        pop(ValType::I32);
        const Ctrl& def = label(depths[n]);
        size_t arity = label_types(def).size();
        bool was_live = live();
        // n + 1 ordinary branches follow, the default last, each with its own target and shape
        // since the labels may lie at different depths.
        uint32_t at = emit(Op::BrTable, n);
        for (uint32_t i = 0; i <= n; ++i) {
          Ctrl& target = label(depths[i]);
          const auto& types = label_types(target);
          if (types.size() != arity) invalid("type mismatch");
          if (was_live) {
            uint64_t shape = branch_shape(target);
            uint32_t entry = emit(target.kind == CtrlKind::Loop ? Op::BrLoop : Op::Br, 0, shape);
            link(target, entry);
          }
          // Check the operands against this label without consuming them.
          std::vector<uint8_t> popped;
          for (size_t k = types.size(); k-- > 0;) popped.push_back(pop(types[k]));
          // popped lists the operands from the top down, so walking it backwards restores the
          // order. Unknown operands go back as unknown, and the next label may read them as
          // another type.
          for (size_t k = popped.size(); k-- > 0;) push_raw(popped[k]);
        }
        (void)at;
        pop_all(label_types(def));
        set_unreachable();
        return;
      }
      case 0x0F:
        pop_all(type_->results);
        emit(Op::Return, out_.result_slots);
        set_unreachable();
        return;
      case 0x10: {
        uint32_t f = r_.u32();
        if (f >= m_.func_types.size()) invalid(fmt::format("unknown function {}", f));
        // The types come from the function named in the binary, before any redirection, so direct_
        // has no influence on whether a body is valid.
        do_call(m_.types[m_.func_types[f]]);
        // A function that only hands its parameters on is skipped: the
        // call goes straight to the one that does the work, of the same type.
        if (f < direct_.size() && direct_[f] != UINT32_MAX) f = direct_[f];
        // Call counts from the first function the module defines: with 3 imports, function 5 is
        // emitted as 2.
        if (f < m_.imported_funcs)
          emit(Op::CallImport, f);
        else
          emit(Op::Call, f - m_.imported_funcs);
        return;
      }
      case 0x11: {
        uint32_t t = r_.u32();
        if (t >= m_.types.size()) invalid(fmt::format("unknown type {}", t));
        uint32_t table = table_index();
        if (m_.tables[table].elem != ValType::FuncRef) invalid("type mismatch");
        // The table index lies on top of the arguments.
        pop(ValType::I32);
        do_call(m_.types[t]);
        // The first index of an equal type, which is what the type_id of a
        // callee defined by this module holds.
        emit(Op::CallIndirect, m_.type_canon[t], table);
        return;
      }
      case 0x1A: {
        uint8_t t = pop_any();
        // An unknown type turns up in unreachable code, where emit drops the instruction, so the 1
        // never gets into the code.
        emit(Op::Drop, t == kUnknown ? 1 : slot_count(static_cast<ValType>(t)));
        return;
      }
      case 0x1B: {
        pop(ValType::I32);
        uint8_t t1 = pop_any();
        uint8_t t2 = pop_any();
        if (!is_num_or_vec(t1) || !is_num_or_vec(t2)) invalid("type mismatch");
        if (t1 != kUnknown && t2 != kUnknown && t1 != t2) invalid("type mismatch");
        // If one operand is unknown the other decides the type. If both are, the result stays
        // unknown.
        uint8_t t = t1 == kUnknown ? t2 : t1;
        push_raw(t);
        emit(t == 0x7B ? Op::Select128 : Op::Select);
        return;
      }
      case 0x1C: {
        uint32_t n = r_.u32();
        if (n != 1) invalid("invalid result arity");
        ValType t = read_valtype();
        pop(ValType::I32);
        pop(t);
        pop(t);
        push(t);
        emit(t == ValType::V128 ? Op::Select128 : Op::Select);
        return;
      }
      case 0x20: case 0x21: case 0x22: {
        uint32_t i = r_.u32();
        if (i >= locals_.size()) invalid(fmt::format("unknown local {}", i));
        ValType t = locals_[i];
        bool wide = t == ValType::V128;
        // Emitted code names the slot offset, not the index from the binary.
        uint32_t off = local_offset_[i];
        if (op == 0x20) {
          push(t);
          emit(wide ? Op::LocalGet128 : Op::LocalGet, off);
        } else if (op == 0x21) {
          pop(t);
          emit(wide ? Op::LocalSet128 : Op::LocalSet, off);
        } else {
          pop(t);
          push(t);
          emit(wide ? Op::LocalTee128 : Op::LocalTee, off);
        }
        return;
      }
      case 0x23: case 0x24: {
        uint32_t g = r_.u32();
        if (g >= m_.global_types.size()) invalid(fmt::format("unknown global {}", g));
        const GlobalType& gt = m_.global_types[g];
        bool wide = gt.type == ValType::V128;
        if (op == 0x23) {
          push(gt.type);
          emit(wide ? Op::GlobalGet128 : Op::GlobalGet, g);
        } else {
          if (!gt.mut) invalid("global is immutable");
          pop(gt.type);
          emit(wide ? Op::GlobalSet128 : Op::GlobalSet, g);
        }
        return;
      }
      case 0x25: {
        uint32_t t = table_index();
        pop(ValType::I32);
        push(m_.tables[t].elem);
        emit(Op::TableGet, t);
        return;
      }
      case 0x26: {
        uint32_t t = table_index();
        pop(m_.tables[t].elem);
        pop(ValType::I32);
        emit(Op::TableSet, t);
        return;
      }
      case 0x28: return load(Op::I32Load, 2, ValType::I32);
      case 0x29: return load(Op::I64Load, 3, ValType::I64);
      // f32 and f64 loads and stores share the integer operations, since a slot holds bits without
      // regard to type.
      case 0x2A: return load(Op::I32Load, 2, ValType::F32);
      case 0x2B: return load(Op::I64Load, 3, ValType::F64);
      case 0x2C: return load(Op::I32Load8S, 0, ValType::I32);
      case 0x2D: return load(Op::I32Load8U, 0, ValType::I32);
      case 0x2E: return load(Op::I32Load16S, 1, ValType::I32);
      case 0x2F: return load(Op::I32Load16U, 1, ValType::I32);
      // The sign-extending i64 loads need operations of their own, because the sign has to fill 64
      // bits and not 32.
      case 0x30: return load(Op::I64Load8S, 0, ValType::I64);
      case 0x31: return load(Op::I64Load8U, 0, ValType::I64);
      case 0x32: return load(Op::I64Load16S, 1, ValType::I64);
      case 0x33: return load(Op::I64Load16U, 1, ValType::I64);
      case 0x34: return load(Op::I64Load32S, 2, ValType::I64);
      case 0x35: return load(Op::I64Load32U, 2, ValType::I64);
      case 0x36: return store(Op::I32Store, 2, ValType::I32);
      case 0x37: return store(Op::I64Store, 3, ValType::I64);
      case 0x38: return store(Op::I32Store, 2, ValType::F32);
      case 0x39: return store(Op::I64Store, 3, ValType::F64);
      case 0x3A: return store(Op::I32Store8, 0, ValType::I32);
      case 0x3B: return store(Op::I32Store16, 1, ValType::I32);
      // A narrowing store writes just the low bits, which are the same for i32 and i64, so the i32
      // operations serve both.
      case 0x3C: return store(Op::I32Store8, 0, ValType::I64);
      case 0x3D: return store(Op::I32Store16, 1, ValType::I64);
      case 0x3E: return store(Op::I64Store32, 2, ValType::I64);
      case 0x3F:
        zero_byte();
        need_memory();
        push(ValType::I32);
        emit(Op::MemorySize);
        return;
      case 0x40:
        zero_byte();
        need_memory();
        pop(ValType::I32);
        push(ValType::I32);
        emit(Op::MemoryGrow);
        return;
      case 0x41:
        push(ValType::I32);
        // Going through uint32_t keeps the upper half of the slot zero: -1 is stored as
        // 0xFFFFFFFF, the form that the mask rule in emit and the free unsigned extension count
        // on.
        emit(Op::Const, 0, static_cast<uint32_t>(r_.s32()));
        return;
      case 0x42:
        push(ValType::I64);
        emit(Op::Const, 0, static_cast<uint64_t>(r_.s64()));
        return;
      case 0x43:
        push(ValType::F32);
        emit(Op::Const, 0, r_.fixed32());
        return;
      case 0x44:
        push(ValType::F64);
        emit(Op::Const, 0, r_.fixed64());
        return;
      case 0xD0: {
        uint8_t b = r_.u8();
        if (b != 0x70 && b != 0x6F) malformed("malformed reference type");
        push(static_cast<ValType>(b));
        // A null reference of either type is a slot of all zero bits.
        emit(Op::Const, 0, 0);
        return;
      }
      case 0xD1: {
        uint8_t t = pop_any();
        if (t != kUnknown && t != 0x70 && t != 0x6F) invalid("type mismatch");
        push(ValType::I32);
        emit(Op::RefIsNull);
        return;
      }
      case 0xD2: {
        uint32_t f = r_.u32();
        if (f >= m_.func_types.size()) invalid(fmt::format("unknown function {}", f));
        // A function may be referenced from a body just when the module declares it as referenced
        // elsewhere; refs_ holds those indexes.
        if (!refs_.contains(f)) invalid("undeclared function reference");
        push(ValType::FuncRef);
        emit(Op::RefFunc, f);
        return;
      }
      case 0xFC:
        return prefixed(r_.u32());
      case 0xFD:
        return simd(r_.u32());
    }
    // What remains has no immediates, so the table settles it. A conversion with emit false still
    // changes the type stack.
    NumInfo n;
    if (!numeric_info(op, n)) malformed(fmt::format("illegal opcode {:02x}", op));
    pop(n.in);
    if (n.arity == 2) pop(n.in);
    push(n.out);
    if (n.emit) emit(n.op);
  }

  void prefixed(uint32_t sub) {
    using V = ValType;
    switch (sub) {
      case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: {
        // The eight saturating truncations stand in Op in sub-opcode order: 5 takes an f32, gives
        // an i64 and is I32TruncSatF32S plus 5.
        static constexpr V kIn[] = {V::F32, V::F32, V::F64, V::F64, V::F32, V::F32, V::F64, V::F64};
        pop(kIn[sub]);
        push(sub < 4 ? V::I32 : V::I64);
        emit(static_cast<Op>(static_cast<uint32_t>(Op::I32TruncSatF32S) + sub));
        return;
      }
      case 8: {
        uint32_t d = data_index();
        zero_byte();
        need_memory();
        // From the top: the length, the source offset and the destination address, all i32.
        pop(V::I32);
        pop(V::I32);
        pop(V::I32);
        emit(Op::MemoryInit, d);
        return;
      }
      case 9:
        emit(Op::DataDrop, data_index());
        return;
      case 10:
        // One byte for each of the two memories, the destination's and the source's.
        zero_byte();
        zero_byte();
        need_memory();
        pop(V::I32);
        pop(V::I32);
        pop(V::I32);
        emit(Op::MemoryCopy);
        return;
      case 11:
        zero_byte();
        need_memory();
        pop(V::I32);
        pop(V::I32);
        pop(V::I32);
        emit(Op::MemoryFill);
        return;
      case 12: {
        // The binary gives the segment before the table.
        uint32_t e = elem_index();
        uint32_t t = table_index();
        if (m_.elems[e].type != m_.tables[t].elem) invalid("type mismatch");
        pop(V::I32);
        pop(V::I32);
        pop(V::I32);
        emit(Op::TableInit, e, t);
        return;
      }
      case 13:
        emit(Op::ElemDrop, elem_index());
        return;
      case 14: {
        uint32_t dst = table_index();
        uint32_t src = table_index();
        if (m_.tables[dst].elem != m_.tables[src].elem) invalid("type mismatch");
        pop(V::I32);
        pop(V::I32);
        pop(V::I32);
        emit(Op::TableCopy, dst, src);
        return;
      }
      case 15: {
        uint32_t t = table_index();
        // The number of entries to add lies above the value they are filled with. The i32 pushed
        // is the old size, or -1 when the table cannot grow.
        pop(V::I32);
        pop(m_.tables[t].elem);
        push(V::I32);
        emit(Op::TableGrow, t);
        return;
      }
      case 16: {
        uint32_t t = table_index();
        push(V::I32);
        emit(Op::TableSize, t);
        return;
      }
      case 17: {
        uint32_t t = table_index();
        // From the top: the count, the fill value and the first index.
        pop(V::I32);
        pop(m_.tables[t].elem);
        pop(V::I32);
        emit(Op::TableFill, t);
        return;
      }
    }
    malformed(fmt::format("illegal opcode fc {:x}", sub));
  }

  void simd(uint32_t sub) {
    using V = ValType;
    SimdInfo s = simd_info(sub);
    switch (s.shape) {
      case SimdShape::None:
        malformed(fmt::format("illegal opcode fd {:x}", sub));
      case SimdShape::Load: {
        uint64_t off;
        memarg(s.align, off);
        pop(V::I32);
        push(V::V128);
        emit(Op::SimdMem, sub, off);
        return;
      }
      case SimdShape::Store: {
        uint64_t off;
        memarg(s.align, off);
        pop(V::V128);
        pop(V::I32);
        emit(Op::SimdMem, sub, off);
        return;
      }
      case SimdShape::LoadLane: case SimdShape::StoreLane: {
        uint64_t off;
        memarg(s.align, off);
        // The lane byte follows the alignment and offset. It is checked against the lane count
        // here, since the emitted instruction carries it on as a plain number.
        uint8_t lane = r_.u8();
        if (lane >= s.lanes) invalid("invalid lane index");
        pop(V::V128);
        pop(V::I32);
        if (s.shape == SimdShape::LoadLane) push(V::V128);
        // The offset fits 32 bits, so the lane can go above it: lane 3 with offset 16 gives
        // 0x300000010.
        emit(Op::SimdMem, sub, off | (static_cast<uint64_t>(lane) << 32));
        return;
      }
      case SimdShape::Const: {
        uint8_t bytes[16];
        r_.bytes(bytes, 16);
        push(V::V128);
        // The operation and its 16 bytes take two code words, which is why passes over the code
        // step over the second. In unreachable code both are left out together.
        emit(Op::V128Const);
        emit_raw16(bytes);
        return;
      }
      case SimdShape::Shuffle: {
        uint8_t lanes[16];
        r_.bytes(lanes, 16);
        // The picks index the 32 bytes of both operands joined, so 0 to 15 come from the first and
        // 16 to 31 from the second.
        for (uint8_t l : lanes)
          if (l >= 32) invalid("invalid lane index");
        pop(V::V128);
        pop(V::V128);
        push(V::V128);
        emit(Op::SimdOp, sub);
        emit_raw16(lanes);
        return;
      }
      case SimdShape::Splat:
        pop(s.scalar);
        push(V::V128);
        emit(Op::SimdOp, sub);
        return;
      case SimdShape::Extract: {
        uint8_t lane = r_.u8();
        if (lane >= s.lanes) invalid("invalid lane index");
        pop(V::V128);
        push(s.scalar);
        emit(Op::SimdOp, sub, lane);
        return;
      }
      case SimdShape::Replace: {
        uint8_t lane = r_.u8();
        if (lane >= s.lanes) invalid("invalid lane index");
        // The new lane value lies above the vector it goes into.
        pop(s.scalar);
        pop(V::V128);
        push(V::V128);
        emit(Op::SimdOp, sub, lane);
        return;
      }
      case SimdShape::Unary:
        pop(V::V128);
        push(V::V128);
        emit(Op::SimdOp, sub);
        return;
      case SimdShape::Binary:
        pop(V::V128);
        pop(V::V128);
        push(V::V128);
        emit(Op::SimdOp, sub);
        return;
      case SimdShape::Ternary:
        pop(V::V128);
        pop(V::V128);
        pop(V::V128);
        push(V::V128);
        emit(Op::SimdOp, sub);
        return;
      case SimdShape::Test:
        pop(V::V128);
        push(V::I32);
        emit(Op::SimdOp, sub);
        return;
      case SimdShape::Shift:
        // The count is an i32 on top of the vector, whatever the lane width.
        pop(V::I32);
        pop(V::V128);
        push(V::V128);
        emit(Op::SimdOp, sub);
        return;
    }
  }

  const ModuleData& m_;
  const std::unordered_set<uint32_t>& refs_;
  // For a function that merely passes its parameters on, the function to call instead, else
  // UINT32_MAX. It may be shorter than the function list, so the index is checked first.
  const std::vector<uint32_t>& direct_;
  Reader& r_;
  FuncBody& out_;
  const FuncType* type_;
  std::vector<ValType> locals_;
  std::vector<uint32_t> local_offset_;
  uint32_t local_slots_ = 0;
  // Operand types with kUnknown among them, which is why it holds raw bytes and not ValType.
  std::vector<uint8_t> vals_;
  // Slots taken by the known operands in vals_. Both have to change together, or the drop counts
  // of branches go wrong.
  uint32_t slots_ = 0;
  uint32_t max_slots_ = 0;
  std::vector<Ctrl> ctrls_;
  // Index of the latest place a jump may land. Labels are set in rising order, so a fold that does
  // not cross this one cannot cross an older one either.
  uint32_t label_at_ = 0;
};

}  // namespace

// r must cover this body alone, since its end is taken as the end of the function. out is filled
// as the pass goes, so after an error it holds a partly built body that must not be run.
void compile_function(const ModuleData& m, const std::unordered_set<uint32_t>& refs,
                      const std::vector<uint32_t>& direct, uint32_t func, Reader& r, FuncBody& out) {
  FuncCompiler c(m, refs, direct, func, r, out);
  c.run();
}

// Recognises a body that pushes its parameters in order, calls one function and ends, and returns
// that function's index, or UINT32_MAX for anything else. With two parameters, the bytes 00 20 00
// 20 01 10 05 0B give 5. The reader is taken by value, so the caller's own one is not replaced.
uint32_t forward_target(const ModuleData& m, uint32_t func, Reader body) {
  try {
    if (body.u32() != 0) return UINT32_MAX;  // local declarations
    const FuncType& ft = m.types[m.func_types[func]];
    for (uint32_t k = 0; k < ft.params.size(); ++k)
      if (body.u8() != 0x20 || body.u32() != k) return UINT32_MAX;
    if (body.u8() != 0x10) return UINT32_MAX;
    uint32_t g = body.u32();
    if (body.u8() != 0x0B || !body.at_end()) return UINT32_MAX;
    // A function that calls itself forwards to nobody. Longer circles are left to
    // resolve_forwarders.
    if (g >= m.func_types.size() || g == func) return UINT32_MAX;
    // The types must be equal, not merely similar, because a caller's arguments and results are
    // used unchanged for the function called instead. Comparing canonical indexes lets two equal
    // type entries match.
    if (m.type_canon[m.func_types[g]] != m.type_canon[m.func_types[func]]) return UINT32_MAX;
    return g;
  } catch (const DecodeFailure&) {
    // A body that cannot be decoded simply counts as no forwarder.
    return UINT32_MAX;
  }
}

// Replaces each forwarder's target with the end of its chain. With x for UINT32_MAX, the targets
// 1, 2, x, 4, 3 become 2, 2, x, x, x: 0 and 1 both lead to 2, while 3 and 4 call each other and
// stay ordinary calls. Each target other than UINT32_MAX must be a valid index into the list.
void resolve_forwarders(std::vector<uint32_t>& targets) {
  // end[f]: the function that does the work of a call to f (f itself when f
  // does its own), UINT32_MAX for a chain that loops. Each function is walked
  // once: a walk stops at a function whose end is known or on meeting its own
  // path again, and every function on the path takes that end.
  constexpr uint32_t kUnknown = UINT32_MAX - 1, kOnPath = UINT32_MAX - 2;
  const size_t n = targets.size();
  std::vector<uint32_t> end(n, kUnknown);
  // Functions that do their own work end at themselves, which gives the walks below a place to
  // stop.
  for (size_t f = 0; f < n; ++f)
    if (targets[f] == UINT32_MAX) end[f] = static_cast<uint32_t>(f);
  std::vector<uint32_t> path;
  for (size_t f = 0; f < n; ++f) {
    path.clear();
    uint32_t t = static_cast<uint32_t>(f);
    while (end[t] == kUnknown) {
      // Marked before moving on, so that a chain leading back into itself meets the mark and stops
      // the walk.
      end[t] = kOnPath;
      path.push_back(t);
      t = targets[t];
    }
    // Meeting the path again means a loop. Functions that merely lead into the loop are on the
    // path too and get the same UINT32_MAX, so calls to them are not redirected.
    const uint32_t e = end[t] == kOnPath ? UINT32_MAX : end[t];
    for (uint32_t p : path) end[p] = e;
  }
  // Entries that were no forwarders keep UINT32_MAX and do not get their own index, so a caller
  // can tell that nothing is to be redirected.
  for (size_t f = 0; f < n; ++f)
    if (targets[f] != UINT32_MAX) targets[f] = end[f];
}

}  // namespace novra::wasm::detail
