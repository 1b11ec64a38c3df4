// Translation of compiled bodies into x86-64 code. Each instruction becomes
// the machine instructions that do what its handler does, on the same frame
// and stack layout: the frame base, the stack pointer and the stack top stay
// in registers, slots stay where the interpreter keeps them. Instructions
// without a machine form here (bulk memory, tables, SIMD, calls to imports,
// the rarer conversions) run in the interpreter, one at a time.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "novra-wasm/jit/jit_abi.hpp"
#include "novra-wasm/objects.hpp"

namespace novra::wasm::detail {

#if defined(__x86_64__) && defined(__linux__)

namespace {

using namespace x64;

enum class Ty : uint8_t { I32, I64, F32, F64 };
enum class Kind : uint8_t {
  Add, Sub, Mul, Div, And, Or, Xor, Shl, ShrS, ShrU, Rotl, Rotr,
  Eq, Ne, LtS, LtU, GtS, GtU, LeS, LeU, GeS, GeU,
};

struct Bin {
  Kind kind;
  Ty ty;
};

// Where an operand comes from.
struct Src {
  enum Where : uint8_t { Tos, Below, Local, Imm, Reg } where;
  uint64_t v = 0;  // the slot, the immediate or the register
};
Src tos() { return {Src::Tos}; }
Src below() { return {Src::Below}; }
Src local(uint64_t slot) { return {Src::Local, slot}; }
Src imm(uint64_t v) { return {Src::Imm, v}; }
Src in_reg(int r) { return {Src::Reg, static_cast<uint64_t>(r)}; }

std::optional<Bin> bin_of(Op op) {
  switch (op) {
#define B(name, k, t) \
  case Op::name:      \
    return Bin{Kind::k, Ty::t};
    B(I32Add, Add, I32) B(I32Sub, Sub, I32) B(I32Mul, Mul, I32) B(I32And, And, I32) B(I32Or, Or, I32)
    B(I32Xor, Xor, I32) B(I32Shl, Shl, I32) B(I32ShrS, ShrS, I32) B(I32ShrU, ShrU, I32) B(I32Rotl, Rotl, I32)
    B(I32Rotr, Rotr, I32) B(I32Eq, Eq, I32) B(I32Ne, Ne, I32) B(I32LtS, LtS, I32) B(I32LtU, LtU, I32)
    B(I32GtS, GtS, I32) B(I32GtU, GtU, I32) B(I32LeS, LeS, I32) B(I32LeU, LeU, I32) B(I32GeS, GeS, I32)
    B(I32GeU, GeU, I32)
    B(I64Add, Add, I64) B(I64Sub, Sub, I64) B(I64Mul, Mul, I64) B(I64And, And, I64) B(I64Or, Or, I64)
    B(I64Xor, Xor, I64) B(I64Shl, Shl, I64) B(I64ShrS, ShrS, I64) B(I64ShrU, ShrU, I64) B(I64Rotl, Rotl, I64)
    B(I64Rotr, Rotr, I64) B(I64Eq, Eq, I64) B(I64Ne, Ne, I64) B(I64LtS, LtS, I64) B(I64LtU, LtU, I64)
    B(I64GtS, GtS, I64) B(I64GtU, GtU, I64) B(I64LeS, LeS, I64) B(I64LeU, LeU, I64) B(I64GeS, GeS, I64)
    B(I64GeU, GeU, I64)
    B(F32Add, Add, F32) B(F32Sub, Sub, F32) B(F32Mul, Mul, F32) B(F32Div, Div, F32) B(F32Eq, Eq, F32)
    B(F32Ne, Ne, F32) B(F32Lt, LtS, F32) B(F32Gt, GtS, F32) B(F32Le, LeS, F32) B(F32Ge, GeS, F32)
    B(F64Add, Add, F64) B(F64Sub, Sub, F64) B(F64Mul, Mul, F64) B(F64Div, Div, F64) B(F64Eq, Eq, F64)
    B(F64Ne, Ne, F64) B(F64Lt, LtS, F64) B(F64Gt, GtS, F64) B(F64Le, LeS, F64) B(F64Ge, GeS, F64)
#undef B
    default:
      return std::nullopt;
  }
}

// The fused forms of a binary operation (see ops.hpp).
enum class Form : uint8_t { None, I, L, LL, LI, LLS, LIS, LIAdd, LIXor, LIAnd, LIOr, LLAdd, LLXor, LLAnd, LLOr };
struct Fused {
  Op base = Op::Count;
  Form form = Form::None;
};

// Loads by width and extension.
struct Load {
  uint8_t bytes;
  bool is_signed;
  bool wide;  // extends to 64 bits
};
std::optional<Load> load_of(Op op) {
  switch (op) {
    case Op::I32Load: return Load{4, false, false};
    case Op::I64Load: return Load{8, false, true};
    case Op::I32Load8S: return Load{1, true, false};
    case Op::I32Load8U: return Load{1, false, false};
    case Op::I32Load16S: return Load{2, true, false};
    case Op::I32Load16U: return Load{2, false, false};
    case Op::I64Load8S: return Load{1, true, true};
    case Op::I64Load8U: return Load{1, false, true};
    case Op::I64Load16S: return Load{2, true, true};
    case Op::I64Load16U: return Load{2, false, true};
    case Op::I64Load32S: return Load{4, true, true};
    case Op::I64Load32U: return Load{4, false, true};
    default: return std::nullopt;
  }
}
std::optional<uint8_t> store_of(Op op) {
  switch (op) {
    case Op::I32Store: return 4;
    case Op::I64Store: return 8;
    case Op::I32Store8: return 1;
    case Op::I32Store16: return 2;
    case Op::I64Store32: return 4;
    default: return std::nullopt;
  }
}

// Per operation: its fused binary form, local-addressed load form, load
// pair, local store form, compare-branch form, plain form, and whether it
// jumps to the instruction `a` away from it.
struct Tables {
  std::array<Fused, static_cast<size_t>(Op::Count)> fused{};
  std::array<Fused, static_cast<size_t>(Op::Count)> local_load{};  // base load; form L or LI
  std::array<std::pair<Op, Op>, static_cast<size_t>(Op::Count)> pair{};  // binary op, load
  std::array<Op, static_cast<size_t>(Op::Count)> local_store{};
  // Compare branches: the comparison and the form.
  enum class BrForm : uint8_t { None, I, LoopI, LI, LoopLI, S, LoopS, L, LoopL, LL, LoopLL, Step };
  struct Branch {
    Kind kind = Kind::Eq;
    BrForm form = BrForm::None;
    bool mask = false;       // the I32And forms: a bit test
    bool mask_eqz = false;   // ... branching when no bit is set
  };
  std::array<Branch, static_cast<size_t>(Op::Count)> branch{};
  // The plain forms, and which operations jump; looked up once per
  // instruction rather than through a switch each.
  std::array<std::optional<Bin>, static_cast<size_t>(Op::Count)> bin{};
  std::array<std::optional<Load>, static_cast<size_t>(Op::Count)> load{};
  std::array<uint8_t, static_cast<size_t>(Op::Count)> store{};  // bytes stored, 0 for none
  std::array<bool, static_cast<size_t>(Op::Count)> jumps{};

  Tables() {
    for (size_t k = 0; k < static_cast<size_t>(Op::Count); ++k) {
      const Op op = static_cast<Op>(k);
      bin[k] = bin_of(op);
      load[k] = load_of(op);
      store[k] = store_of(op).value_or(0);
    }
    for (auto& p : pair) p = {Op::Count, Op::Count};
    for (auto& s : local_store) s = Op::Count;
    auto set = [&](Op op, Op base, Form f) { fused[static_cast<size_t>(op)] = Fused{base, f}; };
#define FORMS32(X, name)                                                                               \
  set(Op::name##I, Op::name, Form::I);                                                                 \
  set(Op::name##L, Op::name, Form::L);                                                                 \
  set(Op::name##LL, Op::name, Form::LL);                                                               \
  set(Op::name##LI, Op::name, Form::LI);                                                               \
  set(Op::name##LLS, Op::name, Form::LLS);                                                             \
  set(Op::name##LIS, Op::name, Form::LIS);                                                             \
  set(Op::name##LIAdd, Op::name, Form::LIAdd);                                                         \
  set(Op::name##LIXor, Op::name, Form::LIXor);                                                         \
  set(Op::name##LIAnd, Op::name, Form::LIAnd);                                                         \
  set(Op::name##LIOr, Op::name, Form::LIOr);                                                           \
  set(Op::name##LLAdd, Op::name, Form::LLAdd);                                                         \
  set(Op::name##LLXor, Op::name, Form::LLXor);                                                         \
  set(Op::name##LLAnd, Op::name, Form::LLAnd);                                                         \
  set(Op::name##LLOr, Op::name, Form::LLOr);
#define FORMS64(X, name)                   \
  set(Op::name##I, Op::name, Form::I);     \
  set(Op::name##L, Op::name, Form::L);     \
  set(Op::name##LL, Op::name, Form::LL);   \
  set(Op::name##LI, Op::name, Form::LI);
    NOVRA_WASM_FUSABLE_BINOPS32(FORMS32, _)
    NOVRA_WASM_FUSABLE_BINOPS64(FORMS64, _)
#undef FORMS32
#undef FORMS64
#define LOADS(X, name)                                                                      \
  local_load[static_cast<size_t>(Op::name##L)] = Fused{Op::name, Form::L};                  \
  local_load[static_cast<size_t>(Op::name##LI)] = Fused{Op::name, Form::LI};
    NOVRA_WASM_FUSABLE_LOADS(LOADS, _)
#undef LOADS
#define PAIRS(X, name, load) pair[static_cast<size_t>(Op::name##Of##load)] = {Op::name, Op::load};
    NOVRA_WASM_LOAD_PAIRS(PAIRS, _)
#undef PAIRS
#define STORES(X, name) local_store[static_cast<size_t>(Op::name##LL)] = Op::name;
    NOVRA_WASM_FUSABLE_STORES(STORES, _)
#undef STORES
    auto br = [&](Op op, Kind k, BrForm f, bool mask = false, bool eqz = false) {
      branch[static_cast<size_t>(op)] = Branch{k, f, mask, eqz};
    };
    struct Cmp {
      Op i, loop_i, li, loop_li, step, s, loop_s, l, loop_l, ll, loop_ll;
      Kind k;
    };
#define CMP_ROW(X, name)                                                                                 \
  Cmp{Op::BrIf##name##I, Op::BrIfLoop##name##I, Op::BrIf##name##LI, Op::BrIfLoop##name##LI,              \
      Op::BrIfLoop##name##Step, Op::BrIf##name##S, Op::BrIfLoop##name##S, Op::BrIf##name##L,             \
      Op::BrIfLoop##name##L, Op::BrIf##name##LL, Op::BrIfLoop##name##LL, bin_of(Op::name)->kind},
    const Cmp cmps[] = {NOVRA_WASM_COMPARE_BRANCH_OPS(CMP_ROW, _)};
#undef CMP_ROW
    for (const Cmp& c : cmps) {
      br(c.i, c.k, BrForm::I);
      br(c.loop_i, c.k, BrForm::LoopI);
      br(c.li, c.k, BrForm::LI);
      br(c.loop_li, c.k, BrForm::LoopLI);
      br(c.step, c.k, BrForm::Step);
      br(c.s, c.k, BrForm::S);
      br(c.loop_s, c.k, BrForm::LoopS);
      br(c.l, c.k, BrForm::L);
      br(c.loop_l, c.k, BrForm::LoopL);
      br(c.ll, c.k, BrForm::LL);
      br(c.loop_ll, c.k, BrForm::LoopLL);
    }
    br(Op::BrIfI32AndI, Kind::And, BrForm::I, true, false);
    br(Op::BrIfLoopI32AndI, Kind::And, BrForm::LoopI, true, false);
    br(Op::BrIfI32AndLI, Kind::And, BrForm::LI, true, false);
    br(Op::BrIfLoopI32AndLI, Kind::And, BrForm::LoopLI, true, false);
    br(Op::BrIfI32AndEqzI, Kind::And, BrForm::I, true, true);
    br(Op::BrIfLoopI32AndEqzI, Kind::And, BrForm::LoopI, true, true);
    br(Op::BrIfI32AndEqzLI, Kind::And, BrForm::LI, true, true);
    br(Op::BrIfLoopI32AndEqzLI, Kind::And, BrForm::LoopLI, true, true);
    for (Op op : {Op::Br, Op::BrLoop, Op::BrIf, Op::BrIfLoop, Op::BrIfEqz, Op::BrIfEqzLoop, Op::BrUnless,
                  Op::BrIfLocal, Op::BrIfLoopLocal, Op::BrIfEqzLocal, Op::BrIfEqzLoopLocal, Op::BrIfTee,
                  Op::BrIfEqzTee})
      jumps[static_cast<size_t>(op)] = true;
    for (size_t k = 0; k < branch.size(); ++k)
      if (branch[k].form != BrForm::None) jumps[k] = true;
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

Cond cond_of(Kind k) {
  switch (k) {
    case Kind::Eq: return E;
    case Kind::Ne: return NE;
    case Kind::LtS: return L;
    case Kind::LtU: return B;
    case Kind::GtS: return G;
    case Kind::GtU: return A;
    case Kind::LeS: return LE;
    case Kind::LeU: return BE;
    case Kind::GeS: return GE;
    case Kind::GeU: return AE;
    default: return E;
  }
}
bool is_compare(Kind k) { return k >= Kind::Eq; }
// 64 or 32 for a floating-point operation whose result is a float, else 0.
int float_width(Bin op) {
  if (is_compare(op.kind)) return 0;
  return op.ty == Ty::F64 ? 64 : op.ty == Ty::F32 ? 32 : 0;
}

bool has_popcnt() {
  static const bool yes = __builtin_cpu_supports("popcnt");
  return yes;
}
bool has_bmi2() {
  static const bool yes = __builtin_cpu_supports("bmi2");
  return yes;
}


enum class TrapKind : uint8_t { Unreachable, Bounds, DivZero, Overflow, Exhausted, Count };
struct TrapText {
  const char* text;
  ErrorKind kind;
};
constexpr TrapText kTraps[] = {
    {"unreachable", ErrorKind::Trap},
    {kBoundsTrapText, ErrorKind::Trap},
    {"integer divide by zero", ErrorKind::Trap},
    {"integer overflow", ErrorKind::Trap},
    {"call stack exhausted", ErrorKind::Exhaustion},
};

// The local slots an instruction reads and writes, in the order it does:
// `visit(slot, written)` for each. False for an instruction whose accesses
// are not told apart here, which is taken to read every local.
template <class Visit>
[[gnu::always_inline]] inline bool local_accesses(const Tables& t, const Instr& in, Visit&& visit) {
  const size_t k = static_cast<size_t>(in.op);
  const uint64_t a = in.a, b = in.b;
  auto r = [&](uint64_t slot) { visit(slot, false); };
  auto w = [&](uint64_t slot) { visit(slot, true); };
  if (in.op < Op::LocalGetLocalGet) {
    // The plain operations: only the local ones take a slot.
    switch (in.op) {
      case Op::LocalGet: r(a); return true;
      case Op::LocalSet:
      case Op::LocalTee: w(a); return true;
      case Op::LocalGet128:
      case Op::LocalSet128:
      case Op::LocalTee128:
      case Op::SimdOp:
      case Op::SimdMem: return false;
      default: return true;
    }
  }
  if (const Fused f = t.fused[k]; f.form != Form::None) {
    switch (f.form) {
      case Form::I: break;
      case Form::L:
      case Form::LI:
      case Form::LIAdd:
      case Form::LIXor:
      case Form::LIAnd:
      case Form::LIOr: r(a); break;
      case Form::LL:
      case Form::LLAdd:
      case Form::LLXor:
      case Form::LLAnd:
      case Form::LLOr: r(a); r(b); break;
      case Form::LLS: r(a); r(static_cast<uint32_t>(b)); w(b >> 32); break;
      case Form::LIS: r(a); w(b >> 32); break;
      case Form::None: break;
    }
    return true;
  }
  if (t.local_load[k].form != Form::None) {
    r(a);
    return true;
  }
  if (t.pair[k].first != Op::Count || t.local_store[k] != Op::Count) {
    // Pairs: the two address slots in `a`; stores: the address slot in `a`,
    // the value slot in the high half of `b`.
    if (t.pair[k].first != Op::Count) r(a & 0xFFFF), r(a >> 16);
    else r(a), r(b >> 32);
    return true;
  }
  switch (t.branch[k].form) {
    case Tables::BrForm::None: break;
    case Tables::BrForm::I:
    case Tables::BrForm::LoopI:
    case Tables::BrForm::S:
    case Tables::BrForm::LoopS: return true;
    case Tables::BrForm::LI:
    case Tables::BrForm::LoopLI: r(b >> 32); return true;
    case Tables::BrForm::L:
    case Tables::BrForm::LoopL: r(b); return true;
    case Tables::BrForm::LL:
    case Tables::BrForm::LoopLL: r(static_cast<uint32_t>(b)); r(b >> 32); return true;
    case Tables::BrForm::Step: r((b >> 32) & 0xFFFF); w((b >> 32) & 0xFFFF); return true;
  }
  switch (in.op) {
    case Op::BrIfEqz:
    case Op::BrIfEqzLoop:
    case Op::ReturnI32Add:
    case Op::ReturnI32Sub:
    case Op::I32LoadC:
    case Op::I64LoadC:
    case Op::F64AddAdd:
    case Op::I32AddAdd:
    case Op::I32ShlIAdd:
    case Op::I32LoadShlAdd:
    case Op::I64LoadShlAdd: return true;
    case Op::I32StoreL:
    case Op::I32StoreLC:
    case Op::I32AddMemL:
    case Op::I32AddMemLI:
    case Op::F64AddMemL:
    case Op::F64AddMemLI: r(a); return true;
    case Op::I32AndNotLL:
    case Op::I32AndNotLLAdd: r(a); r(b); return true;
    case Op::I32LoadS:
    case Op::F64AddAddAddS:
    case Op::I32AddAddAddS: w(a); return true;
    case Op::I32LoadLS: r(a); w(b >> 32); return true;
    case Op::I32AddLS: r(a); w(b); return true;
    case Op::I32CopyLL:
    case Op::I64CopyLL: r(a & 0xFFFF); r(a >> 16); return true;
    case Op::I32CopyLLStep:
    case Op::I64CopyLLStep:
      r(a & 0xFFFF);
      r(a >> 16);
      w(a & 0xFFFF);
      w(a >> 16);
      return true;
    case Op::I32StoreLL2:
      r(a & 0xFFFF);
      r(a >> 16);
      r((b >> 16) & 0xFFFF);
      r((b >> 32) & 0xFFFF);
      return true;
    case Op::I32AddLIS2:
      r(a & 0xFFFF);
      w(a >> 16);
      r((b >> 16) & 0xFFFF);
      w((b >> 32) & 0xFFFF);
      return true;
    case Op::LocalGetLocalGet: r(a); r(b); return true;
    case Op::LocalCopy: r(a); w(b); return true;
    case Op::LocalSetConst:
    case Op::I32AddIT:
    case Op::SelectT:
    case Op::I32SubT:
    case Op::I32LoadCT:
    case Op::F64AddS:
    case Op::I32AddS: w(a); return true;
    case Op::BrIfLocal:
    case Op::BrIfLoopLocal:
    case Op::BrIfEqzLocal:
    case Op::BrIfEqzLoopLocal:
    case Op::CallL: r(b); return true;
    case Op::BrIfTee:
    case Op::BrIfEqzTee: w(b); return true;
    case Op::I32LoadLT:
    case Op::I64LoadLT:
    case Op::I32LoadLIT: r(a); w(b >> 32); return true;
    case Op::I32AddLT: r(a); w(b); return true;
    case Op::LocalCopy2:
      r(a & 0xFFFF);
      w(static_cast<uint32_t>(b));
      r(a >> 16);
      w(b >> 32);
      return true;
    case Op::LocalCopy3:
      r(a & 0xFFFF);
      w(b & 0xFFFF);
      r(a >> 16);
      w((b >> 16) & 0xFFFF);
      r((b >> 32) & 0xFFFF);
      w(b >> 48);
      return true;
    case Op::LocalCopy4:
      for (int n = 0; n < 3; ++n) {
        r((a >> (10 * n)) & 0x3FF);
        w((b >> (10 * (n + 1))) & 0x3FF);
      }
      r(b & 0x3FF);
      w((b >> 40) & 0x3FF);
      return true;
    case Op::ReturnLocal:
    case Op::ReturnI32AddLI: r(a); return true;
    case Op::ReturnI32AddLL:
    case Op::ReturnI32SubLL: r(a); r(b); return true;
    case Op::CallI32AddLI:
    case Op::CallIndirectL: r(b >> 32); return true;
    case Op::CallIndirectLL: r(a & 0xFFFF); r(a >> 16); return true;
    default: return false;
  }
}

// The declared locals of body `b` that some path may read before writing
// them, the only ones its entry has to zero: a mask of the first 64 after
// the parameters (those past them are zeroed anyway). One forward pass
// keeps the locals written on every path to each instruction; at a branch
// target, what every jump to it and the instruction before it (when that
// one may go on to it) have in common. Wasm's loops are entered only from
// above, so a loop's entry has only its back-edges left, each of which must
// have written at least what the pass took at the entry; should one not,
// every local is zeroed.
// `at` is room for the pass to use.
uint64_t read_before_written(const FuncBody& b, const std::vector<uint8_t>& targets, std::vector<uint64_t>& at) {
  const std::vector<Instr>& code = b.code;
  const uint64_t first = b.param_slots;
  const uint64_t n = std::min<uint64_t>(b.local_slots - b.param_slots, 64);
  const uint64_t all = n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
  auto bit = [&](uint64_t slot) { return slot >= first && slot - first < n ? uint64_t{1} << (slot - first) : 0; };
  // At each branch target: the locals written on every way found so far.
  at.assign(code.size() + 1, all);
  uint64_t written = 0, read = 0;
  bool reached = true;  // the instruction before may go on to this one
  const Tables& t = tables();
  for (size_t i = 0; i < code.size(); ++i) {
    const Instr& in = code[i];
    if (targets[i]) written = (reached ? written : all) & at[i];
    else if (!reached) written = all;  // nothing gets here
    if (targets[i]) at[i] = written;
    const bool known = local_accesses(t, in, [&](uint64_t slot, bool w) {
      if (w) written |= bit(slot);
      else if (!(written & bit(slot))) read |= bit(slot);
    });
    if (!known) read |= all & ~written;
    if (read == all) break;
    reached = true;
    auto jump = [&](size_t to) {
      if (to > i) at[to] &= written;
      else if ((written & at[to]) != at[to]) read = all;
    };
    if (in.op == Op::BrTable) {
      for (uint64_t e = 0; e <= in.a; ++e) jump(i + 1 + e);
      reached = false;
    } else if (t.jumps[static_cast<size_t>(in.op)]) {
      jump(static_cast<size_t>(static_cast<int64_t>(i) + static_cast<int32_t>(in.a)));
      reached = in.op != Op::Br && in.op != Op::BrLoop;
    }
    switch (in.op) {
      case Op::Unreachable:
      case Op::Return:
      case Op::ReturnLocal:
      case Op::ReturnI32AddLL:
      case Op::ReturnI32SubLL:
      case Op::ReturnI32Add:
      case Op::ReturnI32Sub:
      case Op::ReturnI32AddLI: reached = false; break;
      default: break;
    }
    if (has_data_word(in)) ++i;
  }
  return read;
}

// A branch target, a direct call or a table entry waiting for its address.
struct Fixup {
  enum Kind : uint8_t { Label, Call, TableEntry } kind;
  size_t at;
  uint32_t target;
  size_t table = 0;  // TableEntry: where its table starts
};

class Translator {
 public:
  Translator(const ModuleData& m, Assembler& a, JitCode& code, const std::vector<uint8_t>& translated)
      : m_(m), a_(a), code_(code), translated_(translated) {}

  // Appends body `index`; the calls it makes are fixed up by the caller.
  void body(uint32_t index, std::vector<Fixup>& calls) {
    const FuncBody& b = m_.bodies[index];
    code_ops_ = &b.code;
    mark_targets(b.code);
    unwritten_ = ~uint64_t{0};
    local_reg_.assign(b.local_slots, -1);
    local_xmm_.assign(b.local_slots, -1);
    saved_.clear();
    saved_xmm_.clear();
    below_reg_ = -1;
    if (b.local_slots <= kLocalRegs.size()) {
      // Every local fits. In a short body without a loop each is used a
      // few times at most, and saving and loading its register would cost
      // more than it saves. A register left over holds the slot below the
      // stack top.
      if (has_loop_ || b.code.size() >= kShortBody) {
        for (size_t s = 0; s < b.local_slots; ++s) local_reg_[s] = kLocalRegs[s];
        if (b.local_slots < kLocalRegs.size()) below_reg_ = kLocalRegs[b.local_slots];
      }
    } else {
      // A first translation counts the uses of each local, those in loops
      // weighing more, and is thrown away. A local read or written only a
      // few times costs more to save and load than its register saves.
      const size_t at = a_.pos();
      const size_t steps = code_.steps.size();
      const size_t step_fixups = step_fixups_.size();
      uses_.assign(b.local_slots, 0);
      float_use_.assign(b.local_slots, 0);
      int_use_.assign(b.local_slots, 0);
      spills_ = 0;
      counting_ = true;
      emit(b);
      counting_ = false;
      a_.truncate(at);
      code_.steps.resize(steps);
      step_fixups_.resize(step_fixups);
      call_fixups_.clear();
      // A local that float operations read and no integer one does is
      // kept in an XMM register, where those operations take it directly.
      std::vector<uint32_t> order, floats;
      for (uint32_t s = 0; s < b.local_slots; ++s)
        if (uses_[s] >= kWorthARegister) (float_use_[s] && !int_use_[s] ? floats : order).push_back(s);
      const auto most_used = [&](std::vector<uint32_t>& v, size_t n) {
        std::partial_sort(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n), v.end(),
                          [&](uint32_t x, uint32_t y) { return uses_[x] > uses_[y]; });
      };
      size_t n = std::min(order.size(), kLocalRegs.size());
      most_used(order, n);
      // The slot below the stack top takes a register left over, or the
      // least used local's when its pushes and pops, two memory accesses
      // each, outweigh that local's accesses.
      if (spills_ && n == kLocalRegs.size() && 2 * spills_ > uses_[order[n - 1]]) --n;
      if (spills_ && n < kLocalRegs.size()) below_reg_ = kLocalRegs[n];
      for (size_t k = 0; k < n; ++k) local_reg_[order[k]] = kLocalRegs[k];
      const size_t f = std::min(floats.size(), kFloatRegs.size());
      most_used(floats, f);
      for (size_t k = 0; k < f; ++k) local_xmm_[floats[k]] = kFloatRegs[k];
    }
    for (int r : local_reg_)
      if (r >= 0) saved_.push_back(r);
    if (below_reg_ >= 0) saved_.push_back(below_reg_);
    for (int x : local_xmm_)
      if (x >= 0) saved_xmm_.push_back(x);
    // Zeroing a register costs next to nothing; only a body with locals
    // in the frame looks for those it need not zero.
    for (uint32_t k = b.param_slots; k < b.local_slots; ++k) {
      if (reg_of(k) >= 0 || xmm_of(k) >= 0) continue;
      unwritten_ = read_before_written(b, targets_, written_at_);
      break;
    }
    emit(b);
    calls.insert(calls.end(), call_fixups_.begin(), call_fixups_.end());
    call_fixups_.clear();
  }

 private:
  void emit(const FuncBody& b) {
    labels_.assign(b.code.size(), SIZE_MAX);
    fixups_.clear();
    for (auto& t : trap_jumps_) t.clear();
    unwind_jumps_.clear();
    budget_jumps_.clear();
    depth_at_.assign(b.code.size() + 1, kNoDepth);
    forget_depth();
    held_ = false;
    hold_ok_ = false;
    prologue(b);
    depth_ = 0;
    const auto& code = b.code;
    produced_ = 0;
    off_ = 0;
    pending_ = false;
    for (size_t i = 0; i < code.size(); ++i) {
      weight_ = loop_weight_[i];
      if (targets_[i]) {
        // Whatever jumps here finds the stack as it is in memory.
        lazy_ = true;
        flush_pending();
        materialize();
        lazy_ = false;
        sync_sp();
        // Validation gives every instruction one depth, so what either way
        // in knows holds for both.
        if (!known_depth() && depth_at_[i] >= 0) depth_ = depth_at_[i];
      }
      labels_[i] = a_.pos();
      // What the previous instruction left in XMM0 holds here only when
      // nothing jumps here.
      cached_ = targets_[i] ? 0 : produced_;
      produced_ = 0;
      instr(i, code[i]);
      if (has_data_word(code[i])) ++i;
    }
    // Compiled bodies end in a return; should one not, it traps rather than
    // run into what follows.
    trap(TrapKind::Unreachable);
    cold();
    for (const Fixup& f : fixups_) {
      if (f.kind == Fixup::Label) a_.bind(f.at, labels_[f.target]);
      else if (f.kind == Fixup::TableEntry)
        a_.patch32(f.at, static_cast<int32_t>(static_cast<int64_t>(labels_[f.target]) - static_cast<int64_t>(f.table)));
    }
  }

  const ModuleData& m_;
  Assembler& a_;
  JitCode& code_;
  const std::vector<uint8_t>& translated_;
  const std::vector<Instr>* code_ops_ = nullptr;
  std::vector<size_t> labels_;
  std::vector<Fixup> fixups_;
  std::vector<Fixup> call_fixups_;
  std::array<std::vector<size_t>, static_cast<size_t>(TrapKind::Count)> trap_jumps_;
  std::vector<size_t> unwind_jumps_;
  struct BudgetJump {
    size_t at;
    size_t back;
  };
  std::vector<BudgetJump> budget_jumps_;

  // XMM0 holds the stack top as a float of 32 or 64 bits: `produced_` set by
  // the instruction just translated, `cached_` what the current one may use.
  int cached_ = 0;
  int produced_ = 0;
  std::vector<uint8_t> targets_;

  // The registers that hold locals, and which local each holds in this
  // body (-1: none); `saved_` are those the body takes.
  static constexpr std::array<int, 7> kLocalRegs{R8, R9, R10, R11, RSI, RDI, RBP};
  // Those of them that calls into C++ may clobber.
  static constexpr std::array<int, 6> kScratchLocalRegs{R8, R9, R10, R11, RSI, RDI};
  std::vector<int8_t> local_reg_;
  std::vector<int> saved_;
  // Float locals kept in XMM registers, which translated code otherwise
  // leaves alone (it computes in XMM0-XMM2), saved as the others are.
  static constexpr std::array<int, 6> kFloatRegs{8, 9, 10, 11, 12, 13};
  std::vector<int8_t> local_xmm_;
  std::vector<int> saved_xmm_;
  std::vector<uint8_t> float_use_;
  std::vector<uint8_t> int_use_;
  // The counting translation: uses of each local, weighed by loop depth.
  bool counting_ = false;
  uint64_t weight_ = 1;
  std::vector<uint64_t> uses_;
  std::vector<uint64_t> loop_weight_;
  static constexpr uint64_t kWorthARegister = 3;
  static constexpr size_t kShortBody = 32;
  bool has_loop_ = false;
  bool calls_ = false;  // the body calls functions of the module

  // Calls of functions of the module, direct or through a table.
  static bool is_call(Op op) {
    return op == Op::Call || op == Op::CallL || op == Op::CallI32AddLI || op == Op::CallIndirect ||
           op == Op::CallIndirectL || op == Op::CallIndirectLL;
  }

  // Branch targets, and how deep in loops each instruction is: a backward
  // jump closes a loop over the instructions from its target to itself.
  void mark_targets(const std::vector<Instr>& code) {
    const Tables& t = tables();
    targets_.assign(code.size() + 1, 0);
    has_loop_ = false;
    calls_ = false;
    std::vector<int32_t> depth(code.size() + 1, 0);
    for (size_t i = 0; i < code.size(); ++i) {
      const Instr& in = code[i];
      if (is_call(in.op)) calls_ = true;
      if (in.op == Op::BrTable) {
        for (uint64_t e = 0; e <= in.a; ++e) targets_[i + 1 + e] = 1;
      } else if (t.jumps[static_cast<size_t>(in.op)]) {
        const uint32_t to = target(i, in);
        targets_[to] = 1;
        if (to <= i) {
          has_loop_ = true;
          ++depth[to];
          --depth[i + 1];
        }
      }
      if (has_data_word(in)) ++i;
    }
    loop_weight_.resize(code.size());
    int32_t d = 0;
    for (size_t i = 0; i < code.size(); ++i) {
      d += depth[i];
      loop_weight_[i] = uint64_t{1} << (3 * std::min(d, 8));
    }
  }

  static Mem frame_slot(uint64_t s) { return Mem{kFp, static_cast<int32_t>(s * 8)}; }
  // A slot of the operand stack in memory, where the one held in a
  // register (see hold) goes first.
  Mem sp_at(int32_t k) {
    materialize();
    return Mem{kSp, (k + off_) * 8};
  }
  // Moves the stack pointer by `slots`. Within a straight run of
  // instructions the move is only noted, and made at once where the
  // pointer is needed as it is: before a branch target, a branch, a call,
  // a return or a step. lea leaves the flags as they are.
  void bump(int32_t slots) {
    // What moves the pointer up finds the held slot in memory; what moves
    // it down has taken the held value or drops it.
    if (slots > 0) materialize();
    else if (slots < 0) held_ = false;
    depth_ += slots;
    if (lazy_) off_ += slots;
    else if (slots > 0) a_.alu_imm(ADD, true, kSp, slots * 8);
    else if (slots < 0) a_.alu_imm(SUB, true, kSp, -slots * 8);
  }
  void sync_sp() {
    if (off_) a_.lea(kSp, Mem{kSp, off_ * 8});
    off_ = 0;
  }
  int32_t off_ = 0;
  bool lazy_ = false;

  // How many values the operand stack holds here, where that is known: the
  // stack pointer then sits `depth_` slots above the locals. At depth 0 the
  // stack top register and the slot below it hold nothing, so a push need
  // not store it and a pop need not load it. The depth is known from the
  // body's entry along straight code and through calls; across a jump it is
  // noted at the target (`depth_at_`); a step of the interpreter or code
  // nothing falls into leaves it unknown until a target that has it.
  static constexpr int32_t kNoDepth = INT32_MIN;
  int32_t depth_ = kNoDepth / 2;
  std::vector<int32_t> depth_at_;
  bool known_depth() const { return depth_ >= 0; }
  void forget_depth() { depth_ = kNoDepth / 2; }
  bool empty_stack() const { return depth_ == 0; }
  void note_depth(uint32_t target) {
    if (known_depth() && target < depth_at_.size()) depth_at_[target] = depth_;
  }

  // Locals kept in registers: the register of slot `s`, or -1 when the
  // slot lives in the frame. A body saves the registers it takes for its
  // locals and restores them on return, so that values of its callers stay
  // in theirs; around calls into C++, which may clobber any of them, all are
  // saved (`save_registers`).
  int reg_of(uint64_t s) const { return s < local_reg_.size() ? local_reg_[s] : -1; }
  int xmm_of(uint64_t s) const { return s < local_xmm_.size() ? local_xmm_[s] : -1; }
  void count(uint64_t s) {
    if (counting_ && s < uses_.size()) uses_[s] += weight_;
  }
  void count_float(uint64_t s) {
    count(s);
    if (counting_ && s < float_use_.size()) float_use_[s] = 1;
  }
  void count_int(uint64_t s) {
    count(s);
    if (counting_ && s < int_use_.size()) int_use_[s] = 1;
  }
  // An integer operation on a local in an XMM register takes its frame
  // slot, written first.
  void to_frame(uint64_t s) {
    if (int x = xmm_of(s); x >= 0) a_.sse_store(0xF2, frame_slot(s), x);
  }
  // dst = local `s` (64 bits, or 32 zero-extended).
  void ld(bool w, int dst, uint64_t s) {
    count(s);
    if (int r = reg_of(s); r >= 0) a_.mov(w, dst, r);
    else if (int x = xmm_of(s); x >= 0 && w) a_.movq_from_xmm(dst, x);
    else if (x >= 0) a_.movd_from_xmm(dst, x);
    else a_.load(w, dst, frame_slot(s));
  }
  // Local `s` = all 64 bits of `src`.
  void st(uint64_t s, int src) {
    count(s);
    if (int r = reg_of(s); r >= 0) a_.mov(true, r, src);
    else if (int x = xmm_of(s); x >= 0) a_.movq_to_xmm(x, src);
    else a_.store(true, frame_slot(s), src);
  }
  // A slot just written is read back fastest by a plain load of all of it
  // (the processor forwards it from the store at once), not as the memory
  // operand of an operation: RCX takes it.
  void alu_slot(Alu op, bool w, int dst, Mem slot) {
    a_.load(true, RCX, slot);
    a_.alu(op, w, dst, RCX);
  }
  void alu_local(Alu op, bool w, int dst, uint64_t s) {
    count_int(s);
    to_frame(s);
    if (int r = reg_of(s); r >= 0) return a_.alu(op, w, dst, r);
    alu_slot(op, w, dst, frame_slot(s));
  }
  void imul_local(bool w, int dst, uint64_t s) {
    count_int(s);
    to_frame(s);
    if (int r = reg_of(s); r >= 0) return a_.imul(w, dst, r);
    a_.load(true, RCX, frame_slot(s));
    a_.imul(w, dst, RCX);
  }
  // local `s` op= v, or a comparison of it with v. The load back into an
  // XMM register leaves the flags as they are.
  void alu_imm_local(Alu op, bool w, uint64_t s, int32_t v) {
    count_int(s);
    to_frame(s);
    if (int r = reg_of(s); r >= 0) a_.alu_imm(op, w, r, v);
    else a_.alu_imm(op, w, frame_slot(s), v);
    if (int x = xmm_of(s); x >= 0 && op != CMP) a_.sse_load(0xF2, x, frame_slot(s));
  }
  // xmm `x` = local `s` as a double (F2) or a single (F3).
  void sse_load_local(uint8_t prefix, int x, uint64_t s) {
    count_float(s);
    if (int l = xmm_of(s); l >= 0) a_.movaps(x, l);
    else if (int r = reg_of(s); r < 0) a_.sse_load(prefix, x, frame_slot(s));
    else if (prefix == 0xF2) a_.movq_to_xmm(x, r);
    else a_.movd_to_xmm(x, r);
  }
  // xmm `x` op= local `s`; XMM2 holds a local kept in a general register.
  void sse_op_local(uint8_t prefix, uint8_t op, int x, uint64_t s) {
    count_float(s);
    if (int l = xmm_of(s); l >= 0) return a_.sse(prefix, op, x, l);
    const int r = reg_of(s);
    if (r < 0) return a_.sse_mem(prefix, op, x, frame_slot(s));
    if (prefix == 0xF2) a_.movq_to_xmm(2, r);
    else a_.movd_to_xmm(2, r);
    a_.sse(prefix, op, x, 2);
  }
  // The frame's copies of the register locals, before the interpreter
  // reads them, and the registers again after it may have written them.
  void flush_locals() {
    for (size_t s = 0; s < local_reg_.size(); ++s) {
      if (local_reg_[s] >= 0) a_.store(true, frame_slot(s), local_reg_[s]);
      if (local_xmm_[s] >= 0) a_.sse_store(0xF2, frame_slot(s), local_xmm_[s]);
    }
  }
  void refill_locals() {
    for (size_t s = 0; s < local_reg_.size(); ++s) {
      if (local_reg_[s] >= 0) a_.load(true, local_reg_[s], frame_slot(s));
      if (local_xmm_[s] >= 0) a_.sse_load(0xF2, local_xmm_[s], frame_slot(s));
    }
  }
  // Every register that may hold a local of this body or of a caller and
  // that C++ does not keep (RBP it does), kept over a call into C++: six
  // pushes and six 8-byte stores keep the stack aligned.
  void save_registers() {
    for (int r : kScratchLocalRegs) a_.push(r);
    save_xmm(kFloatRegs);
  }
  void restore_registers() {
    restore_xmm(kFloatRegs);
    for (size_t k = kScratchLocalRegs.size(); k-- > 0;) a_.pop(kScratchLocalRegs[k]);
  }
  // The low 64 bits of XMM registers, in a block of whole 16-byte units.
  static int32_t xmm_block(size_t n) { return static_cast<int32_t>((n + 1) / 2 * 16); }
  void save_xmm(std::span<const int> regs) {
    if (regs.empty()) return;
    a_.alu_imm(SUB, true, RSP, xmm_block(regs.size()));
    for (size_t k = 0; k < regs.size(); ++k) a_.sse_store(0xF2, Mem{RSP, static_cast<int32_t>(k * 8)}, regs[k]);
  }
  void restore_xmm(std::span<const int> regs) {
    if (regs.empty()) return;
    for (size_t k = 0; k < regs.size(); ++k) a_.sse_load(0xF2, regs[k], Mem{RSP, static_cast<int32_t>(k * 8)});
    a_.alu_imm(ADD, true, RSP, xmm_block(regs.size()));
  }

  void spill() {
    if (empty_stack()) return bump(1);
    if (counting_ && hold_ok_) spills_ += weight_;
    if (below_reg_ >= 0 && hold_ok_) {
      materialize();
      a_.mov(true, below_reg_, kTos);
      bump(1);
      held_ = true;
      return;
    }
    a_.store(true, sp_at(0), kTos);
    bump(1);
  }
  void reload() { pop_to_tos(1); }
  // Drops `n` slots; the new top comes back into its register.
  void pop_to_tos(int32_t n) {
    if (held_ && n == 1) {
      bump(-1);
      a_.mov(true, kTos, below_reg_);
      return;
    }
    bump(-n);
    if (!empty_stack()) a_.load(true, kTos, sp_at(0));
  }
  // The slot just below the stack top may stay in `below_reg_` instead of
  // memory (`held_`) while the instructions of a straight run push and pop
  // it (`hold_ok_`): each value below the top that an expression keeps
  // then moves between two registers, not through memory and back. Before
  // anything that reads the stack in memory (a branch target, a jump, a
  // call, a return, a step, a slot read as memory) it is stored.
  void materialize() {
    if (!held_) return;
    held_ = false;
    a_.store(true, Mem{kSp, (off_ - 1) * 8}, below_reg_);
  }
  // dst = the slot below the top, or dst op= it.
  void load_below(bool w, int dst) {
    if (held_) a_.mov(w, dst, below_reg_);
    else a_.load(w, dst, sp_at(-1));
  }
  void alu_below(Alu op, bool w, int dst) {
    if (held_) a_.alu(op, w, dst, below_reg_);
    else alu_slot(op, w, dst, sp_at(-1));
  }
  int below_reg_ = -1;
  bool held_ = false;
  bool hold_ok_ = false;
  uint64_t spills_ = 0;  // the counting translation's weighed pushes that could be held
  // A value pushed by the last instruction stays in `pending_reg_`, the
  // stack top before it still in kTos, until the next instruction: one
  // that takes the top from there (see take_pending) moves nothing through
  // memory; any other finds it pushed (flush_pending) first.
  void push(int reg, bool zero_extended = false) {
    pending_ = true;
    pending_reg_ = reg;
    pending_zx_ = zero_extended;
  }
  bool pending_zx_ = false;  // the pushed value is a 32-bit operation's result, its upper half clear
  void flush_pending() {
    if (!pending_) return;
    pending_ = false;
    spill();
    a_.mov(true, kTos, pending_reg_);
  }
  bool pending_ = false;
  int pending_reg_ = RDX;
  void trap_if(Cond c, TrapKind k) { trap_jumps_[static_cast<size_t>(k)].push_back(a_.jcc(c)); }
  void trap(TrapKind k) { trap_jumps_[static_cast<size_t>(k)].push_back(a_.jmp()); }
  void unwind_if_nonzero() {
    a_.test(false, RAX, RAX);
    unwind_jumps_.push_back(a_.jcc(NE));
  }
  void jump_to(uint32_t target) {
    note_depth(target);
    fixups_.push_back({Fixup::Label, a_.jmp(), target});
  }
  void jump_if(Cond c, uint32_t target) {
    note_depth(target);
    fixups_.push_back({Fixup::Label, a_.jcc(c), target});
  }
  void call_helper(const void* fn) {
    a_.mov_imm(RAX, reinterpret_cast<uintptr_t>(fn));
    a_.call_reg(RAX);
  }
  void reload_memory() {
    a_.load(true, kMem, Mem{kCtx, kOffMem});
  }
  // The deadline and interrupt check of back-edges and calls.
  void budget() {
    a_.alu_imm(CMP, false, Mem{kCtx, kOffLimited}, 0);
    size_t at = a_.jcc(NE);
    budget_jumps_.push_back({at, a_.pos()});
  }

  void prologue(const FuncBody& b) {
    a_.alu_imm(SUB, true, Mem{kCtx, kOffDepthLeft}, 1);
    trap_if(B, TrapKind::Exhausted);
    // A body that calls no other takes little more of the machine stack
    // than its caller, which checked; what it calls of C++ checks for itself.
    if (calls_) {
      a_.alu(CMP, true, RSP, Mem{kCtx, kOffNativeLimit});
      trap_if(B, TrapKind::Exhausted);
    }
    // Room for the body's locals and operands: the stack's end may not be
    // below sp + entry_bytes (fewer than 2^27 bytes, as well_formed checks).
    a_.lea(RCX, Mem{kSp, static_cast<int32_t>(b.entry_bytes)});
    a_.alu(CMP, true, RCX, Mem{kCtx, kOffStackEnd});
    trap_if(A, TrapKind::Exhausted);
    a_.push(kFp);
    for (int r : saved_) a_.push(r);
    if (saved_.size() % 2) a_.alu_imm(SUB, true, RSP, 8);  // keeps calls from here aligned
    save_xmm(saved_xmm_);
    a_.lea(kFp, Mem{kSp, -static_cast<int32_t>(b.param_slots * 8)});
    // Only locals that may be read before written start at zero. A local
    // in a register has its frame slot written before anything reads the
    // frame (flush_locals).
    uint32_t zeroed = 0;
    for (uint32_t k = b.param_slots; k < b.local_slots; ++k)
      if (reg_of(k) < 0 && xmm_of(k) < 0 && read_first(b, k)) ++zeroed;
    if (zeroed) a_.alu(XOR, false, RAX, RAX);
    if (zeroed <= 16) {
      for (uint32_t k = b.param_slots; k < b.local_slots; ++k)
        if (reg_of(k) < 0 && xmm_of(k) < 0 && read_first(b, k)) a_.store(true, frame_slot(k), RAX);
    } else {
      a_.lea(RCX, frame_slot(b.param_slots));
      a_.lea(RDX, frame_slot(b.local_slots));
      size_t top = a_.pos();
      a_.store(true, Mem{RCX, 0}, RAX);
      a_.alu_imm(ADD, true, RCX, 8);
      a_.alu(CMP, true, RCX, RDX);
      a_.bind(a_.jcc(B), top);
    }
    // The last argument comes in the stack top register as well.
    const auto& params = m_.types[b.type_index].params;
    const size_t last = !params.empty() && params.back() != ValType::V128 ? b.param_slots - 1 : SIZE_MAX;
    for (size_t s = 0; s < local_reg_.size(); ++s) {
      if (local_reg_[s] < 0) continue;
      if (s == last) a_.mov(true, local_reg_[s], kTos);
      else if (s < b.param_slots) a_.load(true, local_reg_[s], frame_slot(s));
      else if (read_first(b, s)) a_.alu(XOR, false, local_reg_[s], local_reg_[s]);
    }
    for (size_t s = 0; s < local_xmm_.size(); ++s) {
      const int x = local_xmm_[s];
      if (x < 0) continue;
      if (s == last) a_.movq_to_xmm(x, kTos);
      else if (s < b.param_slots) a_.sse_load(0xF2, x, frame_slot(s));
      else if (read_first(b, s)) a_.sse(0, 0x57, x, x);  // xorps
    }
    a_.lea(kSp, frame_slot(b.local_slots));
  }

  // Whether declared local `k` may be read before it is written.
  bool read_first(const FuncBody& b, uint64_t k) const {
    const uint64_t d = k - b.param_slots;
    return d >= 64 || (unwritten_ >> d & 1);
  }
  uint64_t unwritten_ = 0;
  std::vector<uint64_t> written_at_;

  void leave() {
    restore_xmm(saved_xmm_);
    if (saved_.size() % 2) a_.alu_imm(ADD, true, RSP, 8);
    for (size_t k = saved_.size(); k-- > 0;) a_.pop(saved_[k]);
    a_.pop(kFp);
    a_.alu_imm(ADD, true, Mem{kCtx, kOffDepthLeft}, 1);
    a_.ret();
  }
  // Returns the one-slot value in the stack top.
  void return_tos() {
    a_.store(true, frame_slot(0), kTos);
    a_.mov(true, kSp, kFp);
    leave();
  }
  // Returns `n` slots (not one) from the top of the stack, all in memory.
  void return_slots(uint32_t n) {
    spill();
    for (uint32_t i = 0; i < n; ++i) {
      a_.load(true, RAX, Mem{kSp, (static_cast<int32_t>(i) - static_cast<int32_t>(n)) * 8});
      a_.store(true, frame_slot(i), RAX);
    }
    a_.lea(kSp, frame_slot(n));
    leave();
  }

  // The out-of-line parts of the body: budget checks, traps and unwinding.
  void cold() {
    for (const BudgetJump& j : budget_jumps_) {
      a_.bind(j.at, a_.pos());
      a_.alu_imm(SUB, false, Mem{kCtx, kOffBudget}, 1);
      a_.bind(a_.jcc(NS), j.back);
      save_registers();
      a_.mov(true, RDI, kCtx);
      call_helper(reinterpret_cast<const void*>(&jit_limits));
      restore_registers();
      unwind_if_nonzero();
      a_.bind(a_.jmp(), j.back);
    }
    for (size_t k = 0; k < trap_jumps_.size(); ++k) {
      if (trap_jumps_[k].empty()) continue;
      for (size_t at : trap_jumps_[k]) a_.bind(at, a_.pos());
      a_.mov_imm(RAX, reinterpret_cast<uintptr_t>(kTraps[k].text));
      a_.store(true, Mem{kCtx, kOffTrap}, RAX);
      a_.store_imm(false, Mem{kCtx, kOffTrapKind}, static_cast<int32_t>(kTraps[k].kind));
      unwind_jumps_.push_back(a_.jmp());
    }
    if (!unwind_jumps_.empty()) {
      for (size_t at : unwind_jumps_) a_.bind(at, a_.pos());
      a_.mov_imm(RAX, reinterpret_cast<uintptr_t>(jit_unwind_address()));
      a_.jmp_reg(RAX);
    }
  }

  // Hands instruction `in` to the interpreter.
  void step(size_t i) {
    const auto& code = *code_ops_;
    size_t words = has_data_word(code[i]) ? 2 : 1;
    size_t at = code_.steps.size();
    for (size_t k = 0; k < words; ++k) code_.steps.push_back(code[i + k]);
    code_.steps.push_back(Instr{Op::Exit, 0, 0});
    step_at(at);
  }
  void step_at(size_t at) {
    materialize();
    sync_sp();
    a_.store(true, Mem{kCtx, kOffSp}, kSp);
    a_.store(true, Mem{kCtx, kOffTos}, kTos);
    a_.store(true, Mem{kCtx, kOffFp}, kFp);
    flush_locals();
    save_registers();
    a_.mov(true, RDI, kCtx);
    // The step's address is fixed once every step is in place.
    step_fixups_.push_back({a_.pos() + 2, at});
    a_.mov_imm64(RSI, 0);
    call_helper(reinterpret_cast<const void*>(&jit_step));
    restore_registers();
    unwind_if_nonzero();
    refill_locals();
    a_.load(true, kSp, Mem{kCtx, kOffSp});
    a_.load(true, kTos, Mem{kCtx, kOffTos});
    reload_memory();
    forget_depth();
  }

 public:
  struct StepFixup {
    size_t at;
    size_t step;
  };
  std::vector<StepFixup> step_fixups_;

 private:
  // Loads `s` into `reg` (64 bits, or 32 zero-extended).
  void get(bool w, int reg, Src s) {
    switch (s.where) {
      case Src::Tos: a_.mov(w, reg, kTos); break;
      case Src::Below: load_below(w, reg); break;
      case Src::Local: ld(w, reg, s.v); break;
      case Src::Imm: a_.mov_imm(reg, w ? s.v : static_cast<uint32_t>(s.v)); break;
      case Src::Reg: a_.mov(w, reg, static_cast<int>(s.v)); break;
    }
  }
  void get_xmm(Ty t, int x, Src s) {
    const bool dbl = t == Ty::F64;
    if (s.where == Src::Tos && cached_ == (dbl ? 64 : 32)) {
      if (x != 0) a_.movaps(x, 0);
      return;
    }
    switch (s.where) {
      case Src::Tos:
        if (dbl) a_.movq_to_xmm(x, kTos);
        else a_.movd_to_xmm(x, kTos);
        break;
      case Src::Below:
        if (held_ && dbl) a_.movq_to_xmm(x, below_reg_);
        else if (held_) a_.movd_to_xmm(x, below_reg_);
        else a_.sse_load(dbl ? 0xF2 : 0xF3, x, sp_at(-1));
        break;
      case Src::Local: sse_load_local(dbl ? 0xF2 : 0xF3, x, s.v); break;
      case Src::Reg:
        if (dbl) a_.movq_to_xmm(x, static_cast<int>(s.v));
        else a_.movd_to_xmm(x, static_cast<int>(s.v));
        break;
      case Src::Imm:
        a_.mov_imm(RAX, dbl ? s.v : static_cast<uint32_t>(s.v));
        if (dbl) a_.movq_to_xmm(x, RAX);
        else a_.movd_to_xmm(x, RAX);
        break;
    }
  }

  // RAX = a op b. Both sources may be the stack top or the slot below it.
  void binary(Bin op, Src a, Src b, int d = RAX) {
    if (op.ty == Ty::F32 || op.ty == Ty::F64) return float_binary(op, a, b);
    const bool w = op.ty == Ty::I64;
    if ((op.kind == Kind::Rotl || op.kind == Kind::Rotr) && b.where == Src::Imm && has_bmi2()) {
      // A rotation by a constant of a value in a register, into another
      // register, in one instruction.
      const int from = a.where == Src::Tos ? kTos : a.where == Src::Reg ? static_cast<int>(a.v)
                                                  : a.where == Src::Local ? reg_of(a.v) : -1;
      if (from >= 0) {
        if (a.where == Src::Local) count_int(a.v);
        const int bits = w ? 64 : 32;
        const int n = static_cast<int>(b.v & static_cast<uint64_t>(bits - 1));
        a_.rorx(w, d, from, static_cast<uint8_t>(op.kind == Kind::Rotr ? n : (bits - n) & (bits - 1)));
        return;
      }
    }
    // Every form below writes `d` whole (a 32-bit operation clears the
    // upper half), so an operand already in it needs no move.
    const bool a_in_d = (a.where == Src::Tos && d == kTos) || (a.where == Src::Reg && static_cast<int>(a.v) == d) ||
                        (a.where == Src::Local && reg_of(a.v) == d);
    // A 32-bit operation reads only the lower half of its operand: the whole
    // slot is loaded, which the processor forwards from its store at once.
    if (!a_in_d) get(w || a.where == Src::Below || a.where == Src::Local, d, a);
    else if (a.where == Src::Local) count(a.v);
    switch (op.kind) {
      case Kind::Shl:
      case Kind::ShrS:
      case Kind::ShrU:
      case Kind::Rotl:
      case Kind::Rotr: {
        const Shift sh = op.kind == Kind::Shl    ? SHL
                         : op.kind == Kind::ShrS ? SAR
                         : op.kind == Kind::ShrU ? SHR
                         : op.kind == Kind::Rotl ? ROL
                                                 : ROR;
        if (b.where == Src::Imm) {
          a_.shift_imm(sh, w, d, static_cast<uint8_t>(b.v & (w ? 63 : 31)));
        } else {
          get(w, RCX, b);
          a_.shift_cl(sh, w, d);
        }
        return;
      }
      case Kind::Mul:
        if (b.where == Src::Imm && fits32(w, b.v)) {
          a_.imul_imm(w, d, d, static_cast<int32_t>(b.v));
        } else if (b.where == Src::Tos) {
          a_.imul(w, d, kTos);
        } else if (b.where == Src::Imm) {
          get(w, RCX, b);
          a_.imul(w, d, RCX);
        } else if (b.where == Src::Below && held_) {
          a_.imul(w, d, below_reg_);
        } else if (b.where == Src::Below) {
          a_.load(true, RCX, sp_at(-1));
          a_.imul(w, d, RCX);
        } else if (b.where == Src::Reg) {
          a_.imul(w, d, static_cast<int>(b.v));
        } else {
          imul_local(w, d, b.v);
        }
        return;
      default:
        break;
    }
    const Alu alu = op.kind == Kind::Add   ? ADD
                    : op.kind == Kind::Sub ? SUB
                    : op.kind == Kind::And ? AND
                    : op.kind == Kind::Or  ? OR
                    : op.kind == Kind::Xor ? XOR
                                           : CMP;
    switch (b.where) {
      case Src::Tos: a_.alu(alu, w, d, kTos); break;
      case Src::Below: alu_below(alu, w, d); break;
      case Src::Reg: a_.alu(alu, w, d, static_cast<int>(b.v)); break;
      case Src::Local: alu_local(alu, w, d, b.v); break;
      case Src::Imm:
        if (fits32(w, b.v)) {
          a_.alu_imm(alu, w, d, static_cast<int32_t>(static_cast<uint32_t>(b.v)));
        } else {
          a_.mov_imm(RCX, b.v);
          a_.alu(alu, w, d, RCX);
        }
        break;
    }
    if (is_compare(op.kind)) {
      a_.setcc(cond_of(op.kind), d);
      a_.movzx8_rr(d, d);
    }
  }
  // `dst` (the stack top or a local's register) = a op b, computed there
  // when b is not in it; through RAX otherwise.
  void binary_into(int dst, Bin op, Src a, Src b) {
    const bool float_op = op.ty == Ty::F32 || op.ty == Ty::F64;
    const bool b_in_dst = (b.where == Src::Tos && dst == kTos) || (b.where == Src::Reg && static_cast<int>(b.v) == dst) ||
                          (b.where == Src::Local && reg_of(b.v) == dst && !(a.where == Src::Local && a.v == b.v));
    if (float_op || b_in_dst) {
      binary(op, a, b);
      a_.mov(true, dst, RAX);
    } else {
      binary(op, a, b, dst);
    }
  }
  // Local `s` = a op b.
  void binary_to_local(uint64_t s, Bin op, Src a, Src b) {
    if (int r = reg_of(s); r >= 0) return binary_into(r, op, a, b);
    const bool float_op = op.ty == Ty::F32 || op.ty == Ty::F64;
    if (counting_ && s < float_use_.size()) (float_op ? float_use_ : int_use_)[s] = 1;
    // Doubles only: a single's register keeps its upper bits clear, as a
    // slot holding an f32 does.
    if (int x = xmm_of(s); x >= 0 && op.ty == Ty::F64 && !is_compare(op.kind)) {
      count(s);
      float_binary(op, a, b, false);
      a_.movaps(x, 0);
      return;
    }
    binary(op, a, b);
    st(s, RAX);
  }
  // An immediate that the 32-bit field of an instruction gives exactly.
  static bool fits32(bool w, uint64_t v) {
    return w ? static_cast<int64_t>(v) == static_cast<int32_t>(v) : true;
  }

  // XMM0 = a op b, and RAX too unless `to_rax` is false (not for a
  // comparison, whose answer is in RAX).
  void float_binary(Bin op, Src a, Src b, bool to_rax = true) {
    const bool dbl = op.ty == Ty::F64;
    const uint8_t pre = dbl ? 0xF2 : 0xF3;
    // The right operand first when it is in a register: loading the left
    // one into XMM0 would overwrite a stack top kept there.
    const bool b_first = b.where == Src::Tos || b.where == Src::Imm || b.where == Src::Reg;
    if (b_first) get_xmm(op.ty, 1, b);
    get_xmm(op.ty, 0, a);
    if (!is_compare(op.kind)) {
      const uint8_t code = op.kind == Kind::Add ? 0x58 : op.kind == Kind::Mul ? 0x59 : op.kind == Kind::Sub ? 0x5C : 0x5E;
      if (b_first) a_.sse(pre, code, 0, 1);
      else if (b.where == Src::Local) sse_op_local(pre, code, 0, b.v);
      else if (held_) {
        get_xmm(op.ty, 1, b);
        a_.sse(pre, code, 0, 1);
      } else a_.sse_mem(pre, code, 0, sp_at(-1));
      if (!to_rax) return;
      if (dbl) a_.movq_from_xmm(RAX, 0);
      else a_.movd_from_xmm(RAX, 0);
      return;
    }
    if (!b_first) get_xmm(op.ty, 1, b);
    // Unordered (NaN) sets ZF, PF and CF: every comparison but != is false.
    switch (op.kind) {
      case Kind::Eq:
        a_.ucomis(dbl, 0, 1);
        a_.setcc(E, RAX);
        a_.setcc(NP, RCX);
        a_.alu(AND, false, RAX, RCX);
        break;
      case Kind::Ne:
        a_.ucomis(dbl, 0, 1);
        a_.setcc(NE, RAX);
        a_.setcc(P, RCX);
        a_.alu(OR, false, RAX, RCX);
        break;
      case Kind::LtS:
        a_.ucomis(dbl, 1, 0);
        a_.setcc(A, RAX);
        break;
      case Kind::LeS:
        a_.ucomis(dbl, 1, 0);
        a_.setcc(AE, RAX);
        break;
      case Kind::GtS:
        a_.ucomis(dbl, 0, 1);
        a_.setcc(A, RAX);
        break;
      default:  // GeS
        a_.ucomis(dbl, 0, 1);
        a_.setcc(AE, RAX);
        break;
    }
    a_.movzx8_rr(RAX, RAX);
  }

  // The memory operand of `addr` plus `offset`, its address in `r` (RAX by
  // default), checked for `n` bytes against the memory's size. Also kept in
  // `ea_` for the load or store that follows.
  Mem address(Src addr, uint64_t offset, uint8_t n, int r = RAX) {
    get(false, r, addr);
    return checked(r, offset, n);
  }
  // The address of a local plus an immediate, wrapped as i32.add wraps.
  Mem address_wrapped(uint64_t local_slot, uint32_t v, uint64_t offset, uint8_t n, int r = RAX) {
    ld(false, r, local_slot);
    if (v) a_.alu_imm(ADD, false, r, static_cast<int32_t>(v));
    return checked(r, offset, n);
  }
  // `r` holds an address below 2^32, or the constant `highest`; RCX is the
  // scratch. Within the reach of a memory's unreadable reservation the
  // access itself is the check.
  Mem checked(int r, uint64_t offset, uint8_t n, uint64_t highest = UINT32_MAX) {
    if (guarded_ && highest <= UINT32_MAX && offset + n <= kGuardedOffset) {
      ea_ = Mem{kMem, static_cast<int32_t>(offset), r, 0};
      return ea_;
    }
    if (offset > INT32_MAX - 8) {
      a_.mov_imm(RCX, offset);
      a_.alu(ADD, true, r, RCX);
      offset = 0;
    }
    a_.lea(RCX, Mem{r, static_cast<int32_t>(offset + n)});
    a_.alu(CMP, true, RCX, Mem{kCtx, kOffMemSize});
    trap_if(A, TrapKind::Bounds);
    ea_ = Mem{kMem, static_cast<int32_t>(offset), r, 0};
    return ea_;
  }
  Mem ea_{kMem};
  const bool guarded_ = jit_guarded();
  // dst = the load at `m`, the last checked address by default.
  void load_at(int dst, Load l) { load_at(dst, l, ea_); }
  void load_at(int dst, Load l, Mem m) {
    switch (l.bytes) {
      case 1:
        if (l.is_signed) a_.movsx8(l.wide, dst, m);
        else a_.movzx8(dst, m);
        break;
      case 2:
        if (l.is_signed) a_.movsx16(l.wide, dst, m);
        else a_.movzx16(dst, m);
        break;
      case 4:
        if (l.is_signed && l.wide) a_.movsxd(dst, m);
        else a_.load(false, dst, m);
        break;
      default:
        a_.load(true, dst, m);
        break;
    }
  }
  void store_at(uint8_t n, int src) {
    const Mem m = ea_;
    switch (n) {
      case 1: a_.store8(m, src); break;
      case 2: a_.store16(m, src); break;
      case 4: a_.store(false, m, src); break;
      default: a_.store(true, m, src); break;
    }
  }

  // Br: moves `keep` values down over `drop`, then jumps.
  void branch(size_t i, const Instr& in) {
    const uint32_t keep = static_cast<uint32_t>(in.b);
    const uint32_t drop = static_cast<uint32_t>(in.b >> 32);
    if (drop) {
      spill();
      for (uint32_t k = 0; k < keep; ++k) {
        a_.load(true, RAX, Mem{kSp, static_cast<int32_t>((static_cast<int64_t>(k) - keep) * 8)});
        a_.store(true, Mem{kSp, static_cast<int32_t>((static_cast<int64_t>(k) - keep - drop) * 8)}, RAX);
      }
      pop_to_tos(static_cast<int32_t>(drop + 1));
    }
    jump_to(target(i, in));
  }
  uint32_t target(size_t i, const Instr& in) const {
    return static_cast<uint32_t>(static_cast<int64_t>(i) + static_cast<int32_t>(in.a));
  }
  // A taken branch that moves no values; in a loop, after the budget.
  void taken(bool loop, Cond c, uint32_t to) {
    if (!loop) return jump_if(c, to);
    size_t skip = a_.jcc(invert(c));
    budget();
    jump_to(to);
    a_.bind(skip, a_.pos());
  }

  // Calls body `callee` directly with its arguments on the stack.
  void call_body(uint32_t callee) {
    budget();
    call_fixups_.push_back({Fixup::Call, a_.call(), callee});
    after_call(m_.bodies[callee].param_slots, m_.bodies[callee].result_slots);
  }
  // The callee comes back with the memory registers current: whatever may
  // grow or replace the memory runs as a step, after which they are loaded.
  // Its arguments are the top slots below the stack pointer; it leaves the
  // pointer at its frame, and one result in the stack top register, more
  // or none above the frame.
  void after_call(uint32_t param_slots, uint32_t result_slots) {
    depth_ -= static_cast<int32_t>(param_slots);
    if (result_slots == 1) return;
    depth_ += static_cast<int32_t>(result_slots);
    reload();
  }

  void call_indirect(size_t i, Src index, uint32_t type, uint32_t table, std::optional<uint64_t> pushed) {
    budget();
    get(false, RDX, index);
    size_t hit = SIZE_MAX;
    if (table == 0) {
      // The entry of the last call through table 0, while it holds.
      a_.mov_imm(RCX, uint64_t{type} << 32);
      a_.alu(OR, true, RCX, RDX);
      a_.alu(CMP, true, RCX, Mem{kCtx, kOffIndirectKey});
      size_t miss = a_.jcc(NE);
      a_.load(true, RAX, Mem{kCtx, kOffIndirectEntry});
      hit = a_.jmp();
      a_.bind(miss, a_.pos());
    }
    save_registers();
    a_.mov(true, RDI, kCtx);
    a_.mov_imm(RSI, table);
    a_.mov_imm(RCX, type);
    call_helper(reinterpret_cast<const void*>(&jit_indirect));
    restore_registers();
    a_.test(true, RAX, RAX);
    unwind_jumps_.push_back(a_.jcc(E));
    a_.alu_imm(CMP, true, RAX, 1);
    size_t slow = a_.jcc(E);
    if (hit != SIZE_MAX) a_.bind(hit, a_.pos());
    // Translated code of this instance's own function of that type.
    if (index.where == Src::Tos) {
      // The index is popped; the arguments below it are in memory already,
      // and the last goes into the stack top register.
      if (!m_.types[type].params.empty()) a_.load(true, kTos, sp_at(-1));
    } else {
      spill();
    }
    if (pushed) {
      ld(true, kTos, *pushed);
      a_.store(true, sp_at(0), kTos);
      bump(1);
    }
    a_.call_reg(RAX);
    after_call(static_cast<uint32_t>(slots_of(m_.types[type].params)), static_cast<uint32_t>(slots_of(m_.types[type].results)));
    // The interpreter's call leaves the stack as the translated one does.
    const int32_t after = depth_;
    size_t done = a_.jmp();
    a_.bind(slow, a_.pos());
    step(i);
    a_.bind(done, a_.pos());
    depth_ = after;
  }

  // A table branch, a trap or a return: what follows is reached only as a
  // branch target, if at all.
  static bool ends_flow(Op op) {
    switch (op) {
      case Op::BrTable:
      case Op::Unreachable:
      case Op::Return:
      case Op::ReturnLocal:
      case Op::ReturnI32AddLL:
      case Op::ReturnI32SubLL:
      case Op::ReturnI32Add:
      case Op::ReturnI32Sub:
      case Op::ReturnI32AddLI:
        return true;
      default:
        return false;
    }
  }

  // Instructions that jump, call or return see the stack pointer as it is;
  // the others may leave its moves noted (see bump).
  void instr(size_t i, const Instr& in) {
    const Tables& t = tables();
    const size_t k = static_cast<size_t>(in.op);
    bool straight = !t.jumps[k] && !is_call(in.op) && !ends_flow(in.op);
    hold_ok_ = straight;
    if (pending_ && !straight && !takes_pending(in)) {
      // Pushed while the stack pointer's move is still only noted.
      lazy_ = true;
      flush_pending();
    }
    if (!straight) {
      materialize();
      sync_sp();
    }
    lazy_ = straight;
    if (!pending_ || !take_pending(i, in)) {
      flush_pending();
      translate(i, in);
    }
    // Nothing falls through to what follows.
    if (ends_flow(in.op) || in.op == Op::Br || in.op == Op::BrLoop) forget_depth();
    // A float result is in XMM0 too, where the next instruction takes the
    // stack top from.
    if (produced_) flush_pending();
    lazy_ = false;
    hold_ok_ = false;
  }

  // Whether take_pending takes the pushed value for `in`. Those that push
  // their result again (`again`) do so only when the next instruction takes
  // it too: computing in kTos costs less than leaving it in a register to
  // be pushed.
  bool takes_pending(const Instr& in, bool* again = nullptr) {
    const Tables& t = tables();
    const size_t k = static_cast<size_t>(in.op);
    bool pushes = false;
    bool takes = true;
    switch (t.fused[k].form) {
      case Form::I:
      case Form::L:
        pushes = true;
        break;
      case Form::None: {
        using F = Tables::BrForm;
        const F br = t.branch[k].form;
        if (br == F::I || br == F::LoopI || br == F::S || br == F::LoopS || br == F::L || br == F::LoopL) break;
        if (br != F::None) {
          takes = false;
          break;
        }
        if (t.bin[k] || t.store[k]) break;
        if (t.load[k] || in_place(in.op, -1)) {
          pushes = true;
          break;
        }
        switch (in.op) {
          case Op::I32Eqz:
          case Op::I64Eqz:
            pushes = true;
            break;
          case Op::BrIf:
          case Op::BrIfLoop:
          case Op::BrIfEqz:
          case Op::BrIfEqzLoop:
            takes = static_cast<uint32_t>(in.b >> 32) == 0;
            break;
          case Op::Drop:
          case Op::Return:
            takes = in.a == 1;
            break;
          case Op::LocalSet:
          case Op::LocalTee:
          case Op::BrUnless:
          case Op::BrIfTee:
          case Op::BrIfEqzTee:
          case Op::BrTable:
          case Op::Select:
          case Op::SelectT:
          case Op::ReturnI32Add:
          case Op::ReturnI32Sub:
            break;
          default:
            takes = false;
            break;
        }
        break;
      }
      default:
        takes = false;
        break;
    }
    if (again) *again = pushes;
    return takes;
  }
  // Whether the instruction after `i` takes a value pushed by `i`.
  bool next_takes_pending(size_t i) {
    const auto& code = *code_ops_;
    const size_t j = i + (has_data_word(code[i]) ? 2 : 1);
    return j < code.size() && !targets_[j] && takes_pending(code[j]);
  }

  // Translates `in`, which follows a push, taking the pushed value from its
  // register (see push) where it can: false when it cannot, nothing emitted.
  bool take_pending(size_t i, const Instr& in) {
    bool again = false;
    if (!takes_pending(in, &again) || (again && !next_takes_pending(i))) return false;
    const Tables& t = tables();
    const size_t k = static_cast<size_t>(in.op);
    const Src top = in_reg(RDX);
    auto take = [&] {
      if (pending_reg_ != RDX) a_.mov(true, RDX, pending_reg_);
      pending_ = false;
      cached_ = 0;  // kTos holds the value below the top
    };
    // The pushed value read where it is (a local's register, say), for
    // operations that only read it.
    const Src pushed = in_reg(pending_reg_);
    auto take_in_place = [&] {
      pending_ = false;
      cached_ = 0;
    };
    if (const Form form = t.fused[k].form; form == Form::I || form == Form::L) {
      const Bin op = *t.bin[static_cast<size_t>(t.fused[k].base)];
      const bool w = op.ty != Ty::I32 && op.ty != Ty::F32;
      take_in_place();
      const Src b = form == Form::I ? imm(w ? in.b : static_cast<uint32_t>(in.b)) : local(in.a);
      if (op.ty == Ty::F32 || op.ty == Ty::F64) {
        binary(op, pushed, b);
        a_.mov(true, RDX, RAX);
      } else {
        binary(op, pushed, b, RDX);
      }
      produced_ = float_width(op);
      push(RDX);
      return true;
    }
    if (const Tables::Branch& br = t.branch[k]; br.form != Tables::BrForm::None) {
      using F = Tables::BrForm;
      if (br.form != F::I && br.form != F::LoopI && br.form != F::S && br.form != F::LoopS && br.form != F::L &&
          br.form != F::LoopL)
        return false;
      take();
      compare_branch(i, in, br, true);
      return true;
    }
    if (const auto& bin = t.bin[k]) {
      take_in_place();
      binary_into(kTos, *bin, tos(), pushed);
      produced_ = float_width(*bin);
      return true;
    }
    if (const auto& l = t.load[k]) {
      const bool as_is = pending_reg_ == RAX && pending_zx_;
      take_in_place();
      if (as_is) checked(RAX, in.b, l->bytes);
      else address(pushed, in.b, l->bytes);
      load_at(RDX, *l);
      push(RDX);
      return true;
    }
    if (const uint8_t n = t.store[k]) {
      // RAX and RCX take the address and its check.
      const int value = pending_reg_ == RAX || pending_reg_ == RCX ? RDX : pending_reg_;
      if (value == RDX) take();
      else take_in_place();
      address(tos(), in.b, n);
      store_at(n, value);
      reload();
      return true;
    }
    if (in_place(in.op, -1)) {
      take();
      in_place(in.op, RDX);
      push(RDX);
      return true;
    }
    switch (in.op) {
      case Op::LocalSet:
        st(in.a, pending_reg_);
        pending_ = false;
        return true;
      case Op::LocalTee:
        st(in.a, pending_reg_);
        return true;
      case Op::Drop:
        if (in.a != 1) return false;
        pending_ = false;
        return true;
      case Op::BrIf:
      case Op::BrIfLoop:
      case Op::BrIfEqz:
      case Op::BrIfEqzLoop:
        if (static_cast<uint32_t>(in.b >> 32) != 0) return false;
        take();
        a_.test(false, RDX, RDX);
        taken(in.op == Op::BrIfLoop || in.op == Op::BrIfEqzLoop,
              in.op == Op::BrIfEqz || in.op == Op::BrIfEqzLoop ? E : NE, target(i, in));
        return true;
      case Op::BrUnless:
        take();
        a_.test(false, RDX, RDX);
        jump_if(E, target(i, in));
        return true;
      case Op::BrIfTee:
      case Op::BrIfEqzTee:
        take();
        st(in.b, RDX);
        a_.test(false, RDX, RDX);
        jump_if(in.op == Op::BrIfTee ? NE : E, target(i, in));
        return true;
      case Op::BrTable:
        take();
        br_table(i, in, RDX);
        return true;
      case Op::I32Eqz:
      case Op::I64Eqz:
        take();
        a_.test(in.op == Op::I64Eqz, RDX, RDX);
        a_.setcc(E, RAX);
        a_.movzx8_rr(RDX, RAX);
        push(RDX);
        return true;
      case Op::Select:
      case Op::SelectT:
        take();
        load_below(true, RAX);
        a_.test(false, RDX, RDX);
        a_.cmov(E, true, RAX, kTos);
        a_.mov(true, kTos, RAX);
        bump(-1);
        if (in.op == Op::SelectT) st(in.a, kTos);
        return true;
      case Op::Return:
        if (in.a != 1) return false;
        take();
        a_.mov(true, kTos, RDX);
        return_tos();
        return true;
      case Op::ReturnI32Add:
      case Op::ReturnI32Sub:
        take();
        binary(Bin{in.op == Op::ReturnI32Add ? Kind::Add : Kind::Sub, Ty::I32}, tos(), top);
        a_.mov(true, kTos, RAX);
        return_tos();
        return true;
      default:
        return false;
    }
  }

  void translate(size_t i, const Instr& in) {
    const Tables& t = tables();
    const size_t k = static_cast<size_t>(in.op);
    if (t.fused[k].form != Form::None) return fused(in, *t.bin[static_cast<size_t>(t.fused[k].base)], t.fused[k].form);
    if (t.local_load[k].form != Form::None) {
      const Load l = *t.load[static_cast<size_t>(t.local_load[k].base)];
      if (t.local_load[k].form == Form::L) address(local(in.a), in.b, l.bytes);
      else address_wrapped(in.a, static_cast<uint32_t>(in.b), in.b >> 32, l.bytes);
      load_at(RDX, l);
      return push(RDX);
    }
    if (t.pair[k].first != Op::Count)
      return load_pair(in, *t.bin[static_cast<size_t>(t.pair[k].first)], *t.load[static_cast<size_t>(t.pair[k].second)]);
    if (t.local_store[k] != Op::Count) {
      const uint8_t n = t.store[static_cast<size_t>(t.local_store[k])];
      address(local(in.a), static_cast<uint32_t>(in.b), n);
      ld(true, RDX, in.b >> 32);
      return store_at(n, RDX);
    }
    if (t.branch[k].form != Tables::BrForm::None) return compare_branch(i, in, t.branch[k]);
    if (const auto& bin = t.bin[k]) {
      const Kind kind = bin->kind;
      const bool swaps = bin->ty != Ty::F32 && bin->ty != Ty::F64 &&
                         (kind == Kind::Add || kind == Kind::Mul || kind == Kind::And || kind == Kind::Or ||
                          kind == Kind::Xor || kind == Kind::Eq || kind == Kind::Ne);
      if (swaps) {
        // Either order gives the same answer: computed where the top is.
        binary(*bin, tos(), below(), kTos);
        bump(-1);
        return;
      }
      binary(*bin, below(), tos());
      bump(-1);
      a_.mov(true, kTos, RAX);
      produced_ = float_width(*bin);
      return;
    }
    if (const auto& l = t.load[k]) {
      address(tos(), in.b, l->bytes);
      return load_at(kTos, *l);
    }
    if (const uint8_t n = t.store[k]) {
      address(below(), in.b, n);
      store_at(n, kTos);
      pop_to_tos(2);
      return;
    }
    switch (in.op) {
      case Op::Unreachable: return trap(TrapKind::Unreachable);
      case Op::Br: return branch(i, in);
      case Op::BrLoop:
        budget();
        return branch(i, in);
      case Op::BrIf:
      case Op::BrIfLoop:
      case Op::BrIfEqz:
      case Op::BrIfEqzLoop: {
        const bool eqz = in.op == Op::BrIfEqz || in.op == Op::BrIfEqzLoop;
        const bool loop = in.op == Op::BrIfLoop || in.op == Op::BrIfEqzLoop;
        a_.mov(false, RAX, kTos);
        reload();
        a_.test(false, RAX, RAX);
        if (static_cast<uint32_t>(in.b >> 32) == 0) return taken(loop, eqz ? E : NE, target(i, in));
        size_t skip = a_.jcc(eqz ? NE : E);
        if (loop) budget();
        const int32_t stays = depth_;
        branch(i, in);
        a_.bind(skip, a_.pos());
        depth_ = stays;
        return;
      }
      case Op::BrUnless:
        a_.mov(false, RAX, kTos);
        reload();
        a_.test(false, RAX, RAX);
        return jump_if(E, target(i, in));
      case Op::BrTable: return br_table(i, in, kTos);
      case Op::Return:
        if (in.a == 1) return return_tos();
        return return_slots(in.a);
      case Op::ReturnLocal:
        ld(true, kTos, in.a);
        return return_tos();
      case Op::ReturnI32AddLL:
      case Op::ReturnI32SubLL:
        binary(Bin{in.op == Op::ReturnI32AddLL ? Kind::Add : Kind::Sub, Ty::I32}, local(in.a), local(in.b));
        a_.mov(true, kTos, RAX);
        return return_tos();
      case Op::ReturnI32Add:
      case Op::ReturnI32Sub:
        binary(Bin{in.op == Op::ReturnI32Add ? Kind::Add : Kind::Sub, Ty::I32}, below(), tos());
        a_.mov(true, kTos, RAX);
        return return_tos();
      case Op::ReturnI32AddLI:
        binary(Bin{Kind::Add, Ty::I32}, local(in.a), imm(static_cast<uint32_t>(in.b)));
        a_.mov(true, kTos, RAX);
        return return_tos();
      case Op::Call:
        if (!translated_[in.a]) break;
        spill();
        return call_body(in.a);
      case Op::CallL:
        if (!translated_[in.a]) break;
        spill();
        ld(true, kTos, in.b);
        a_.store(true, sp_at(0), kTos);
        bump(1);
        return call_body(in.a);
      case Op::CallI32AddLI:
        if (!translated_[in.a]) break;
        spill();
        binary(Bin{Kind::Add, Ty::I32}, local(in.b >> 32), imm(static_cast<uint32_t>(in.b)), kTos);
        a_.store(true, sp_at(0), kTos);
        bump(1);
        return call_body(in.a);
      case Op::CallIndirect:
        return call_indirect(i, tos(), in.a, static_cast<uint32_t>(in.b), std::nullopt);
      case Op::CallIndirectL:
        return call_indirect(i, local(in.b >> 32), in.a, static_cast<uint32_t>(in.b), std::nullopt);
      case Op::CallIndirectLL:
        return call_indirect(i, local(in.a >> 16), static_cast<uint32_t>(in.b), static_cast<uint32_t>(in.b >> 32),
                             in.a & 0xFFFFu);
      case Op::Drop:
        pop_to_tos(static_cast<int32_t>(in.a));
        return;
      case Op::Select:
      case Op::SelectT:
        load_below(true, RCX);
        a_.load(true, RAX, sp_at(-2));
        a_.test(false, kTos, kTos);
        a_.cmov(E, true, RAX, RCX);
        a_.mov(true, kTos, RAX);
        bump(-2);
        if (in.op == Op::SelectT) st(in.a, kTos);
        return;
      case Op::LocalGet:
        if (int r = reg_of(in.a); r >= 0) {
          count(in.a);
          return push(r);
        }
        ld(true, RDX, in.a);
        return push(RDX);
      case Op::LocalSet:
        st(in.a, kTos);
        return reload();
      case Op::LocalTee:
        st(in.a, kTos);
        return;
      case Op::GlobalGet:
        a_.load(true, RAX, Mem{kCtx, kOffGlobals});
        a_.load(true, RAX, Mem{RAX, static_cast<int32_t>(in.a * 8)});
        a_.load(true, RDX, Mem{RAX, 0});
        return push(RDX);
      case Op::GlobalSet:
        a_.load(true, RAX, Mem{kCtx, kOffGlobals});
        a_.load(true, RAX, Mem{RAX, static_cast<int32_t>(in.a * 8)});
        a_.store(true, Mem{RAX, 0}, kTos);
        return reload();
      case Op::Const:
        a_.mov_imm(RDX, in.b);
        return push(RDX);
      case Op::MemorySize:
        a_.load(true, RAX, Mem{kCtx, kOffMemSize});
        a_.shift_imm(SHR, true, RAX, 16);
        return push(RAX);
      case Op::I32Eqz:
      case Op::I64Eqz:
        a_.test(in.op == Op::I64Eqz, kTos, kTos);
        a_.setcc(E, RAX);
        a_.movzx8_rr(kTos, RAX);
        return;
      case Op::I32DivS:
      case Op::I32DivU:
      case Op::I32RemS:
      case Op::I32RemU:
      case Op::I64DivS:
      case Op::I64DivU:
      case Op::I64RemS:
      case Op::I64RemU:
        return divide(in.op);
      case Op::I32Ctz:
      case Op::I64Ctz:
      case Op::I32Clz:
      case Op::I64Clz:
      case Op::I32Popcnt:
      case Op::I64Popcnt:
      case Op::F32Abs:
      case Op::F32Neg:
      case Op::F64Abs:
      case Op::F64Neg:
        if (in_place(in.op, kTos)) return;
        break;
      case Op::F64Sqrt: return sse_unary(true, 0xF2, 0x51, true);
      case Op::F32Sqrt: return sse_unary(false, 0xF3, 0x51, false);
      case Op::F64PromoteF32: return sse_unary(false, 0xF3, 0x5A, true);
      case Op::F32DemoteF64: return sse_unary(true, 0xF2, 0x5A, false);
      case Op::F64Copysign:
      case Op::F32Copysign: {
        const bool dbl = in.op == Op::F64Copysign;
        load_below(true, RAX);
        a_.mov_imm(RCX, dbl ? 0x7FFFFFFFFFFFFFFFull : 0x7FFFFFFFu);
        a_.alu(AND, true, RAX, RCX);
        a_.mov_imm(RCX, dbl ? 0x8000000000000000ull : 0x80000000u);
        a_.alu(AND, true, RCX, kTos);
        a_.alu(OR, true, RAX, RCX);
        bump(-1);
        a_.mov(true, kTos, RAX);
        return;
      }
      case Op::I32WrapI64:
      case Op::I64ExtendI32U:
      case Op::I64ExtendI32S:
      case Op::I64Extend32S:
      case Op::I32Extend8S:
      case Op::I32Extend16S:
      case Op::I64Extend8S:
      case Op::I64Extend16S:
      case Op::F64ConvertI32S:
      case Op::F64ConvertI32U:
      case Op::F64ConvertI64S:
      case Op::F32ConvertI32S:
      case Op::F32ConvertI32U:
      case Op::F32ConvertI64S:
        if (in_place(in.op, kTos)) return;
        break;
      case Op::I32Reinterpret:
      case Op::I64Reinterpret:
      case Op::F32Reinterpret:
      case Op::F64Reinterpret: return;
      case Op::LocalGetLocalGet:
        spill();
        ld(true, kTos, in.a);
        if (int r = reg_of(in.b); r >= 0) {
          count(in.b);
          return push(r);
        }
        ld(true, RDX, in.b);
        return push(RDX);
      case Op::LocalCopy: return copy_local(in.a, in.b);
      case Op::LocalSetConst:
        a_.mov_imm(RAX, in.b);
        st(in.a, RAX);
        return;
      case Op::LocalCopy2:
        copy_local(in.a & 0xFFFFu, static_cast<uint32_t>(in.b));
        return copy_local(in.a >> 16, in.b >> 32);
      case Op::LocalCopy3:
        copy_local(in.a & 0xFFFFu, in.b & 0xFFFFu);
        copy_local(in.a >> 16, (in.b >> 16) & 0xFFFFu);
        return copy_local((in.b >> 32) & 0xFFFFu, in.b >> 48);
      case Op::LocalCopy4:
        copy_local(in.a & 0x3FFu, (in.b >> 10) & 0x3FFu);
        copy_local((in.a >> 10) & 0x3FFu, (in.b >> 20) & 0x3FFu);
        copy_local((in.a >> 20) & 0x3FFu, (in.b >> 30) & 0x3FFu);
        return copy_local(in.b & 0x3FFu, (in.b >> 40) & 0x3FFu);
      case Op::BrIfLocal:
      case Op::BrIfLoopLocal:
      case Op::BrIfEqzLocal:
      case Op::BrIfEqzLoopLocal: {
        const bool eqz = in.op == Op::BrIfEqzLocal || in.op == Op::BrIfEqzLoopLocal;
        alu_imm_local(CMP, false, in.b, 0);
        return taken(in.op == Op::BrIfLoopLocal || in.op == Op::BrIfEqzLoopLocal, eqz ? E : NE, target(i, in));
      }
      case Op::BrIfTee:
      case Op::BrIfEqzTee:
        st(in.b, kTos);
        a_.mov(false, RAX, kTos);
        reload();
        a_.test(false, RAX, RAX);
        return jump_if(in.op == Op::BrIfTee ? NE : E, target(i, in));
      case Op::I32LoadLS:
        address(local(in.a), static_cast<uint32_t>(in.b), 4);
        load_at(RDX, Load{4, false, false});
        st(in.b >> 32, RDX);
        return;
      case Op::I32LoadLT:
      case Op::I64LoadLT: {
        const Load l{static_cast<uint8_t>(in.op == Op::I32LoadLT ? 4 : 8), false, in.op == Op::I64LoadLT};
        address(local(in.a), static_cast<uint32_t>(in.b), l.bytes);
        load_at(RDX, l);
        st(in.b >> 32, RDX);
        return push(RDX);
      }
      case Op::I32LoadLIT:
        address_wrapped(in.a, static_cast<uint32_t>(in.b), 0, 4);
        load_at(RDX, Load{4, false, false});
        st(in.b >> 32, RDX);
        return push(RDX);
      case Op::I32LoadC:
      case Op::I64LoadC:
      case Op::I32LoadCT: {
        const Load l{static_cast<uint8_t>(in.op == Op::I64LoadC ? 8 : 4), false, in.op == Op::I64LoadC};
        a_.mov_imm(RAX, in.b);
        checked(RAX, 0, l.bytes, in.b);
        load_at(RDX, l);
        if (in.op == Op::I32LoadCT) st(in.a, RDX);
        return push(RDX);
      }
      case Op::I32LoadS:
        address(tos(), in.b, 4);
        load_at(RDX, Load{4, false, false});
        st(in.a, RDX);
        return reload();
      case Op::I32LoadShlAdd:
      case Op::I64LoadShlAdd: {
        a_.mov(false, RAX, kTos);
        a_.shift_imm(SHL, false, RAX, static_cast<uint8_t>((in.b >> 32) & 31));
        alu_below(ADD, false, RAX);
        const Load l{static_cast<uint8_t>(in.op == Op::I32LoadShlAdd ? 4 : 8), false, in.op == Op::I64LoadShlAdd};
        checked(RAX, static_cast<uint32_t>(in.b), l.bytes);
        load_at(kTos, l);
        bump(-1);
        return;
      }
      case Op::I32AddMemL:
      case Op::I32AddMemLI:
      case Op::F64AddMemL:
      case Op::F64AddMemLI: {
        const bool f = in.op == Op::F64AddMemL || in.op == Op::F64AddMemLI;
        const uint8_t n = f ? 8 : 4;
        if (in.op == Op::I32AddMemL || in.op == Op::F64AddMemL) address(local(in.a), in.b, n);
        else address_wrapped(in.a, static_cast<uint32_t>(in.b), in.b >> 32, n);
        if (f) {
          get_xmm(Ty::F64, 0, tos());
          a_.sse_mem(0xF2, 0x58, 0, ea_);
          a_.movq_from_xmm(kTos, 0);
          produced_ = 64;
        } else {
          a_.alu(ADD, false, kTos, ea_);
        }
        return;
      }
      case Op::I32StoreLL2:
        address(local(in.a & 0xFFFFu), in.b & 0xFFFFu, 4);
        ld(true, RDX, in.a >> 16);
        store_at(4, RDX);
        address(local((in.b >> 16) & 0xFFFFu), in.b >> 48, 4);
        ld(true, RDX, (in.b >> 32) & 0xFFFFu);
        return store_at(4, RDX);
      case Op::I32StoreL:
        address(tos(), in.b, 4);
        ld(true, RDX, in.a);
        store_at(4, RDX);
        return reload();
      case Op::I32StoreLC:
        a_.mov_imm(RAX, in.b);
        checked(RAX, 0, 4, in.b);
        ld(true, RDX, in.a);
        return store_at(4, RDX);
      case Op::I32CopyLL:
      case Op::I64CopyLL:
      case Op::I32CopyLLStep:
      case Op::I64CopyLLStep: {
        const bool wide = in.op == Op::I64CopyLL || in.op == Op::I64CopyLLStep;
        const uint8_t n = wide ? 8 : 4;
        address(local(in.a >> 16), static_cast<uint32_t>(in.b), n);
        load_at(RDX, Load{n, false, wide});
        address(local(in.a & 0xFFFFu), in.b >> 32, n);
        store_at(n, RDX);
        if (in.op == Op::I32CopyLLStep || in.op == Op::I64CopyLLStep) {
          alu_imm_local(ADD, false, in.a >> 16, n);
          alu_imm_local(ADD, false, in.a & 0xFFFFu, n);
          // The 32-bit adds leave the high halves of the slots as they were:
          // zero, as every i32 local's is.
        }
        return;
      }
      case Op::I32AddLIS2:
        count(in.a >> 16);
        binary_to_local(in.a >> 16, Bin{Kind::Add, Ty::I32}, local(in.a & 0xFFFFu),
                        imm(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(in.b)))));
        count((in.b >> 32) & 0xFFFFu);
        binary_to_local((in.b >> 32) & 0xFFFFu, Bin{Kind::Add, Ty::I32}, local((in.b >> 16) & 0xFFFFu),
                        imm(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(in.b >> 48)))));
        return;
      case Op::I32ShlIAdd:
        a_.mov(false, RAX, kTos);
        a_.shift_imm(SHL, false, RAX, static_cast<uint8_t>(in.b & 31));
        alu_below(ADD, false, RAX);
        bump(-1);
        a_.mov(true, kTos, RAX);
        return;
      case Op::F64AddAdd:
      case Op::I32AddAdd:
      case Op::F64AddS:
      case Op::I32AddS:
      case Op::F64AddAddAddS:
      case Op::I32AddAddAddS:
        return adds(in);
      case Op::I32AndNotLL:
      case Op::I32AndNotLLAdd:
        ld(false, RAX, in.b);
        a_.not_(false, RAX);
        alu_local(AND, false, RAX, in.a);
        if (in.op == Op::I32AndNotLL) return push(RAX);
        a_.alu(ADD, false, kTos, RAX);
        return;
      case Op::I32AddLS:
        binary(Bin{Kind::Add, Ty::I32}, tos(), local(in.a));
        st(in.b, RAX);
        return reload();
      case Op::I32AddIT:
        binary_into(kTos, Bin{Kind::Add, Ty::I32}, tos(), imm(static_cast<uint32_t>(in.b)));
        st(in.a, kTos);
        return;
      case Op::I32SubT:
        binary(Bin{Kind::Sub, Ty::I32}, below(), tos());
        bump(-1);
        a_.mov(true, kTos, RAX);
        st(in.a, kTos);
        return;
      case Op::I32AddLT:
        binary_into(kTos, Bin{Kind::Add, Ty::I32}, tos(), local(in.a));
        st(in.b, kTos);
        return;
      case Op::I32Rotl2XorL:
      case Op::I32Rotl3XorL:
      case Op::I32RotlRotlShrXor:
        return rotations(in);
      default:
        break;
    }
    step(i);
  }

  // br_table on the index in `from`: the stack top, popped, or the pending
  // push's register.
  void br_table(size_t i, const Instr& in, int from) {
    a_.mov(false, RAX, from);
    if (from == kTos) reload();
    a_.alu_imm(CMP, false, RAX, static_cast<int32_t>(in.a));
    size_t ok = a_.jcc(BE);
    a_.mov_imm(RAX, in.a);
    a_.bind(ok, a_.pos());
    // lea rcx, [rip + table]: the table follows the jump.
    a_.u8(0x48);
    a_.u8(0x8D);
    a_.u8(0x0D);
    size_t disp = a_.pos();
    a_.u32(0);
    a_.movsxd(RAX, Mem{RCX, 0, RAX, 2});
    a_.alu(ADD, true, RAX, RCX);
    a_.jmp_reg(RAX);
    size_t table = a_.pos();
    a_.patch32(disp, static_cast<int32_t>(table - (disp + 4)));
    // An entry whose branch moves no values goes straight to where that
    // branch goes, not through its jump.
    const auto& code = *code_ops_;
    for (uint32_t e = 0; e <= in.a; ++e) {
      uint32_t to = static_cast<uint32_t>(i + 1 + e);
      if (code[to].op == Op::Br && static_cast<uint32_t>(code[to].b >> 32) == 0) to = target(to, code[to]);
      note_depth(to);
      fixups_.push_back({Fixup::TableEntry, a_.pos(), to, table});
      a_.u32(0);
    }
  }

  // The operations on the stack top alone that leave their result where
  // the operand was, in `t`: kTos or the pending push's register. False
  // for the others, nothing emitted; with `t` -1 only whether it is one.
  bool in_place(Op op, int t) {
    if (t < 0) {
      switch (op) {
        case Op::I32Ctz: case Op::I64Ctz: case Op::I32Clz: case Op::I64Clz: case Op::F32Abs: case Op::F32Neg:
        case Op::F64Abs: case Op::F64Neg: case Op::I32WrapI64: case Op::I64ExtendI32U: case Op::I64ExtendI32S:
        case Op::I64Extend32S: case Op::I32Extend8S: case Op::I32Extend16S: case Op::I64Extend8S:
        case Op::I64Extend16S: case Op::F64ConvertI32S: case Op::F64ConvertI32U: case Op::F64ConvertI64S:
        case Op::F32ConvertI32S: case Op::F32ConvertI32U: case Op::F32ConvertI64S:
          return true;
        case Op::I32Popcnt:
        case Op::I64Popcnt:
          return has_popcnt();
        default:
          return false;
      }
    }
    switch (op) {
      case Op::I32Ctz:
      case Op::I64Ctz:
      case Op::I32Clz:
      case Op::I64Clz: {
        const bool w = op == Op::I64Ctz || op == Op::I64Clz;
        const int bits = w ? 64 : 32;
        if (op == Op::I32Ctz || op == Op::I64Ctz) {
          a_.bsf(w, RAX, t);
          a_.mov_imm(RCX, bits);
          a_.cmov(E, false, RAX, RCX);
          a_.mov(false, t, RAX);
        } else {
          // clz = bits - 1 - the highest set bit; -1 for zero gives `bits`.
          a_.bsr(w, RAX, t);
          a_.mov_imm(RCX, 0xFFFFFFFFu);
          a_.cmov(E, false, RAX, RCX);
          a_.mov_imm(t, bits - 1);
          a_.alu(SUB, false, t, RAX);
        }
        return true;
      }
      case Op::I32Popcnt:
      case Op::I64Popcnt:
        if (!has_popcnt()) return false;
        a_.popcnt(op == Op::I64Popcnt, t, t);
        return true;
      case Op::F32Abs: a_.alu_imm(AND, false, t, 0x7FFFFFFF); return true;
      case Op::F32Neg: a_.alu_imm(XOR, false, t, INT32_MIN); return true;
      case Op::F64Abs:
        a_.mov_imm(RAX, 0x7FFFFFFFFFFFFFFFull);
        a_.alu(AND, true, t, RAX);
        return true;
      case Op::F64Neg:
        a_.mov_imm(RAX, 0x8000000000000000ull);
        a_.alu(XOR, true, t, RAX);
        return true;
      case Op::I32WrapI64:
      case Op::I64ExtendI32U: a_.mov(false, t, t); return true;
      case Op::I64ExtendI32S:
      case Op::I64Extend32S: a_.movsxd_rr(t, t); return true;
      case Op::I32Extend8S: a_.movsx8_rr(false, t, t); return true;
      case Op::I32Extend16S: a_.movsx16_rr(false, t, t); return true;
      case Op::I64Extend8S: a_.movsx8_rr(true, t, t); return true;
      case Op::I64Extend16S: a_.movsx16_rr(true, t, t); return true;
      case Op::F64ConvertI32S:
      case Op::F64ConvertI32U:
      case Op::F64ConvertI64S:
      case Op::F32ConvertI32S:
      case Op::F32ConvertI32U:
      case Op::F32ConvertI64S: {
        const bool dbl = op == Op::F64ConvertI32S || op == Op::F64ConvertI32U || op == Op::F64ConvertI64S;
        const bool from64 = op == Op::F64ConvertI64S || op == Op::F32ConvertI64S;
        const bool is_unsigned = op == Op::F64ConvertI32U || op == Op::F32ConvertI32U;
        a_.alu(XOR, false, RAX, RAX);
        a_.movq_to_xmm(0, RAX);  // no dependence on the register's old value
        if (is_unsigned) {
          a_.mov(false, RAX, t);
          a_.cvtsi2(dbl ? 0xF2 : 0xF3, true, 0, RAX);
        } else {
          a_.cvtsi2(dbl ? 0xF2 : 0xF3, from64, 0, t);
        }
        if (dbl) a_.movq_from_xmm(t, 0);
        else a_.movd_from_xmm(t, 0);
        return true;
      }
      default:
        return false;
    }
  }

  // The stack top through one scalar SSE operation, 64 or 32 bits each way.
  void sse_unary(bool from64, uint8_t prefix, uint8_t code, bool to64) {
    get_xmm(from64 ? Ty::F64 : Ty::F32, 0, tos());
    a_.sse(prefix, code, 0, 0);
    if (to64) a_.movq_from_xmm(kTos, 0);
    else a_.movd_from_xmm(kTos, 0);
    produced_ = to64 ? 64 : 32;
  }

  // A binary operation on two loads, each from a local plus an immediate;
  // the second load is the operation's memory operand where it can be.
  void load_pair(const Instr& in, Bin op, Load l) {
    const Mem first = address_wrapped(in.a & 0xFFFFu, static_cast<uint32_t>(in.b), 0, l.bytes, RAX);
    const Mem second = address_wrapped(in.a >> 16, static_cast<uint32_t>(in.b >> 32), 0, l.bytes, RDX);
    if (op.ty == Ty::F32 || op.ty == Ty::F64) {
      const bool dbl = op.ty == Ty::F64;
      const uint8_t pre = dbl ? 0xF2 : 0xF3;
      a_.sse_load(pre, 0, first);
      a_.sse_mem(pre, op.kind == Kind::Add ? 0x58 : op.kind == Kind::Mul ? 0x59 : 0x5C, 0, second);
      if (dbl) a_.movq_from_xmm(RCX, 0);
      else a_.movd_from_xmm(RCX, 0);
      push(RCX);
      produced_ = dbl ? 64 : 32;
      return;
    }
    const bool w = op.ty == Ty::I64;
    // The first address is spent once loaded: RAX takes the second value.
    load_at(RCX, l, first);
    const bool plain = l.bytes == 4 || l.bytes == 8;
    Mem right = second;
    if (!plain) {
      load_at(RAX, l, second);
    }
    if (op.kind == Kind::Mul) {
      if (plain) a_.imul(w, RCX, right);
      else a_.imul(w, RCX, RAX);
    } else {
      const Alu alu = op.kind == Kind::Add ? ADD : SUB;
      if (plain) a_.alu(alu, w, RCX, right);
      else a_.alu(alu, w, RCX, RAX);
    }
    push(RCX);
  }

  void copy_local(uint64_t from, uint64_t to) {
    if (int r = reg_of(from); r >= 0) return st(to, r);
    if (int r = reg_of(to); r >= 0) return ld(true, r, from);
    ld(true, RAX, from);
    st(to, RAX);
  }

  void divide(Op op) {
    const bool w = op == Op::I64DivS || op == Op::I64DivU || op == Op::I64RemS || op == Op::I64RemU;
    const bool sgn = op == Op::I32DivS || op == Op::I32RemS || op == Op::I64DivS || op == Op::I64RemS;
    const bool rem = op == Op::I32RemS || op == Op::I32RemU || op == Op::I64RemS || op == Op::I64RemU;
    a_.mov(w, RCX, kTos);
    load_below(w, RAX);
    a_.test(w, RCX, RCX);
    trap_if(E, TrapKind::DivZero);
    size_t done = SIZE_MAX;
    if (sgn) {
      // -1: the quotient may overflow (trap) and the remainder is 0; idiv
      // would fault on both.
      a_.alu_imm(CMP, w, RCX, -1);
      size_t not_minus_one = a_.jcc(NE);
      if (rem) {
        a_.alu(XOR, false, RAX, RAX);
        done = a_.jmp();
      } else {
        a_.mov_imm(RDX, w ? 0x8000000000000000ull : 0x80000000u);
        a_.alu(CMP, w, RAX, RDX);
        trap_if(E, TrapKind::Overflow);
        a_.not_(w, RCX);  // 0: the quotient of -1 is -a
        a_.alu(SUB, w, RCX, RAX);
        a_.mov(w, RAX, RCX);
        done = a_.jmp();
      }
      a_.bind(not_minus_one, a_.pos());
      a_.sign_extend_ax(w);
      a_.idiv(w, RCX);
    } else {
      a_.alu(XOR, false, RDX, RDX);
      a_.div(w, RCX);
    }
    if (rem) a_.mov(w, RAX, RDX);
    if (done != SIZE_MAX) a_.bind(done, a_.pos());
    bump(-1);
    a_.mov(true, kTos, RAX);
  }

  void adds(const Instr& in) {
    const bool f = in.op == Op::F64AddAdd || in.op == Op::F64AddS || in.op == Op::F64AddAddAddS;
    const int terms = in.op == Op::F64AddAddAddS || in.op == Op::I32AddAddAddS ? 4 : in.op == Op::F64AddAdd || in.op == Op::I32AddAdd ? 3 : 2;
    const bool to_local = in.op == Op::F64AddS || in.op == Op::I32AddS || in.op == Op::F64AddAddAddS ||
                          in.op == Op::I32AddAddAddS;
    // sp[-1] + tos first, then sp[-2] + that, then sp[-3] + that: the
    // floating-point additions in the interpreter's order.
    if (f) {
      get_xmm(Ty::F64, 1, tos());
      get_xmm(Ty::F64, 0, below());
      a_.sse(0xF2, 0x58, 0, 1);
      for (int k = 2; k < terms; ++k) {
        a_.sse_load(0xF2, 1, sp_at(-k));
        a_.sse(0xF2, 0x58, 1, 0);
        a_.sse(0xF2, 0x10, 0, 1);  // movsd xmm0, xmm1
      }
      if (to_local && counting_ && in.a < float_use_.size()) float_use_[in.a] = 1;
      if (const int x = to_local ? xmm_of(in.a) : -1; x >= 0) {
        count(in.a);
        a_.movaps(x, 0);
        pop_to_tos(terms);
        return;
      }
      a_.movq_from_xmm(RAX, 0);
    } else {
      load_below(true, RAX);
      a_.alu(ADD, false, RAX, kTos);
      for (int k = 2; k < terms; ++k) alu_slot(ADD, false, RAX, sp_at(-k));
    }
    if (to_local) {
      st(in.a, RAX);
      pop_to_tos(terms);
    } else {
      bump(-(terms - 1));
      a_.mov(true, kTos, RAX);
      if (f) produced_ = 64;
    }
  }

  void rotations(const Instr& in) {
    ld(false, RDX, in.a);
    auto rot = [&](int dst, int src, uint64_t n) {
      if (has_bmi2()) return a_.rorx(false, dst, src, static_cast<uint8_t>((32 - (n & 31)) & 31));
      a_.mov(false, dst, src);
      if (n & 31) a_.shift_imm(ROL, false, dst, static_cast<uint8_t>(n & 31));
    };
    if (in.op == Op::I32RotlRotlShrXor) {
      rot(RAX, kTos, in.b);
      rot(RCX, RDX, in.b >> 8);
      a_.alu(XOR, false, RAX, RCX);
      a_.mov(false, RCX, RDX);
      if ((in.b >> 16) & 31) a_.shift_imm(SHR, false, RCX, static_cast<uint8_t>((in.b >> 16) & 31));
      a_.alu(XOR, false, RAX, RCX);
      a_.mov(true, kTos, RAX);
      return;
    }
    rot(RAX, RDX, in.b);
    rot(RCX, RDX, in.b >> 8);
    a_.alu(XOR, false, RAX, RCX);
    if (in.op == Op::I32Rotl3XorL) {
      rot(RCX, RDX, in.b >> 16);
      a_.alu(XOR, false, RAX, RCX);
    }
    push(RAX);
  }

  void fused(const Instr& in, Bin op, Form form) {
    const bool w = op.ty != Ty::I32 && op.ty != Ty::F32;
    auto immediate = [&] { return imm(w ? in.b : static_cast<uint32_t>(in.b)); };
    const int makes = float_width(op);
    switch (form) {
      case Form::I:
        binary_into(kTos, op, tos(), immediate());
        produced_ = makes;
        return;
      case Form::L:
        binary_into(kTos, op, tos(), local(in.a));
        produced_ = makes;
        return;
      case Form::LL:
        binary(op, local(in.a), local(in.b));
        push(RAX, op.ty == Ty::I32);
        produced_ = makes;
        return;
      case Form::LI:
        binary(op, local(in.a), immediate());
        push(RAX, op.ty == Ty::I32);
        produced_ = makes;
        return;
      case Form::LLS:
        count(in.b >> 32);
        return binary_to_local(in.b >> 32, op, local(in.a), local(static_cast<uint32_t>(in.b)));
      case Form::LIS:
        count(in.b >> 32);
        return binary_to_local(in.b >> 32, op, local(in.a), imm(static_cast<uint32_t>(in.b)));
      default: {
        const bool by_imm = form == Form::LIAdd || form == Form::LIXor || form == Form::LIAnd || form == Form::LIOr;
        binary(op, local(in.a), by_imm ? imm(static_cast<uint32_t>(in.b)) : local(in.b));
        const Alu combine = (form == Form::LIAdd || form == Form::LLAdd)   ? ADD
                            : (form == Form::LIXor || form == Form::LLXor) ? XOR
                            : (form == Form::LIAnd || form == Form::LLAnd) ? AND
                                                                           : OR;
        a_.alu(combine, false, kTos, RAX);
        return;
      }
    }
  }

  // `pending`: the right operand is the pending push in RDX (see push),
  // the left one, if any, in kTos.
  void compare_branch(size_t i, const Instr& in, const Tables::Branch& br, bool pending = false) {
    using F = Tables::BrForm;
    const uint32_t to = target(i, in);
    const bool loop = br.form == F::LoopI || br.form == F::LoopLI || br.form == F::LoopS || br.form == F::LoopL ||
                      br.form == F::LoopLL || br.form == F::Step;
    const uint32_t right = static_cast<uint32_t>(in.b);
    // The comparisons are of 32 bits: operands are loaded whole (see alu_local).
    switch (br.form) {
      case F::I:
      case F::LoopI:
        if (pending) {
          a_.mov(false, RAX, RDX);
          break;
        }
        a_.mov(false, RAX, kTos);
        reload();
        break;
      case F::LI:
      case F::LoopLI: ld(true, RAX, in.b >> 32); break;
      case F::S:
      case F::LoopS:
        if (pending) {
          a_.mov(false, RAX, kTos);
          a_.mov(false, RCX, RDX);
          reload();
          break;
        }
        a_.load(true, RAX, sp_at(-1));
        a_.mov(false, RCX, kTos);
        pop_to_tos(2);
        break;
      case F::L:
      case F::LoopL:
        if (pending) {
          a_.mov(false, RAX, RDX);
          ld(true, RCX, in.b);
          break;
        }
        a_.mov(false, RAX, kTos);
        ld(true, RCX, in.b);
        reload();
        break;
      case F::LL:
      case F::LoopLL:
        ld(true, RAX, static_cast<uint32_t>(in.b));
        ld(true, RCX, in.b >> 32);
        break;
      case F::Step: {
        const uint64_t counter = (in.b >> 32) & 0xFFFFu;
        ld(true, RAX, counter);
        a_.alu_imm(ADD, false, RAX, static_cast<int32_t>(static_cast<int16_t>(in.b >> 48)));
        st(counter, RAX);
        break;
      }
      case F::None: break;
    }
    const bool with_imm = br.form == F::I || br.form == F::LoopI || br.form == F::LI || br.form == F::LoopLI ||
                          br.form == F::Step;
    if (br.mask) {
      if (with_imm) a_.alu_imm(AND, false, RAX, static_cast<int32_t>(right));
      else a_.alu(AND, false, RAX, RCX);
      return taken(loop, br.mask_eqz ? E : NE, to);
    }
    if (with_imm) a_.alu_imm(CMP, false, RAX, static_cast<int32_t>(right));
    else a_.alu(CMP, false, RAX, RCX);
    taken(loop, cond_of(br.kind), to);
  }
};

// Whether every branch of a body lands inside it: compiled code read back
// from a cache is trusted by the interpreter, but translated code must not
// jump outside its body whatever it was given.
bool well_formed(const FuncBody& b, size_t bodies, size_t types) {
  const auto& code = b.code;
  const Tables& t = tables();
  // Where instructions start: the data words of v128.const and
  // i8x16.shuffle are no place to land.
  // Slots are addressed with 32-bit displacements.
  if (uint64_t{b.local_slots} + b.max_stack_slots > (uint64_t{1} << 24)) return false;
  std::vector<uint8_t> starts(code.size(), 0);
  for (size_t i = 0; i < code.size(); ++i) {
    const Instr& in = code[i];
    starts[i] = 1;
    if (in.op == Op::Exit) return false;
    if ((in.op == Op::Call || in.op == Op::CallL || in.op == Op::CallI32AddLI) && in.a >= bodies) return false;
    if ((in.op == Op::CallIndirect || in.op == Op::CallIndirectL) && in.a >= types) return false;
    if (in.op == Op::CallIndirectLL && static_cast<uint32_t>(in.b) >= types) return false;
    if (has_data_word(in)) {
      if (i + 1 >= code.size()) return false;
      ++i;
    }
  }
  auto lands = [&](size_t i, int64_t rel) {
    int64_t to = static_cast<int64_t>(i) + rel;
    return to >= 0 && to < static_cast<int64_t>(code.size()) && starts[static_cast<size_t>(to)];
  };
  for (size_t i = 0; i < code.size(); ++i) {
    if (!starts[i]) continue;
    const Instr& in = code[i];
    if (t.jumps[static_cast<size_t>(in.op)] && !lands(i, static_cast<int32_t>(in.a))) return false;
    if (in.op == Op::BrTable)
      for (uint64_t e = 0; e <= in.a; ++e)
        if (!lands(i, static_cast<int64_t>(1 + e))) return false;
  }
  return true;
}

}  // namespace

namespace {

std::atomic<bool>& jit_switch() {
  static std::atomic<bool> on{[] {
    const char* v = std::getenv("NOVRA_WASM_JIT");
    return !(v && std::strcmp(v, "0") == 0);
  }()};
  return on;
}

}  // namespace

void jit_set_enabled(bool on) { jit_switch().store(on); }

void jit_compile_module(ModuleData& m) {
  if (m.bodies.empty() || !jit_switch().load() || !jit_available()) return;
  std::vector<uint8_t> translated(m.bodies.size());
  size_t instructions = 0;
  for (size_t i = 0; i < m.bodies.size(); ++i) {
    translated[i] = well_formed(m.bodies[i], m.bodies.size(), m.types.size());
    instructions += m.bodies[i].code.size();
  }
  Assembler a;
  a.reserve(instructions * 24 + 4096);  // about what an instruction takes
  auto code = std::make_shared<JitCode>(nullptr, 0);
  Translator tr(m, a, *code, translated);
  std::vector<size_t> starts(m.bodies.size(), SIZE_MAX);
  std::vector<Fixup> calls;
  for (uint32_t i = 0; i < m.bodies.size(); ++i) {
    if (!translated[i]) continue;
    while (a.pos() % 16) a.u8(0xCC);
    starts[i] = a.pos();
    tr.body(i, calls);
  }
  for (const Fixup& f : calls) a.bind(f.at, starts[f.target]);
  thread_code(code->steps);
  // The steps are in place now: their addresses go into the code.
  const Instr* steps = code->steps.data();
  for (const auto& f : tr.step_fixups_) {
    uint64_t addr = reinterpret_cast<uintptr_t>(steps + f.step);
    std::memcpy(a.data() + f.at, &addr, 8);
  }
  std::shared_ptr<JitCode> mapped = map_code({a.data(), a.pos()});
  if (!mapped) return;
  mapped->steps = std::move(code->steps);
  // The steps moved with their vector's buffer, which keeps its address.
  for (size_t i = 0; i < m.bodies.size(); ++i)
    if (starts[i] != SIZE_MAX) m.bodies[i].native = mapped->base() + starts[i];
  m.jit = std::move(mapped);
}

#else

void jit_set_enabled(bool) {}
void jit_compile_module(ModuleData&) {}

#endif

}  // namespace novra::wasm::detail
