// The interpreter: one loop over compiled instructions with direct-threaded
// dispatch. Wasm-to-wasm calls push a frame record instead of recursing, so
// guest recursion depth is bounded by `max_call_depth` and the value stack;
// bodies the machine-code tier translated (jit/) run from here as machine
// code, which counts its frames against the same limits and also stops
// before the thread's machine stack runs out.
//
// The top slot of the operand stack lives in a register (`tos`), the slots
// below it in memory up to `sp`: with height h above a frame's operand base,
// sp is base + h - 1. The slot just below the base is a pad of each frame
// that an empty stack's `tos` spills into. Handlers that work on the stack
// in memory (calls, branches that move values, SIMD, bulk operations) spill
// `tos` first and reload it afterwards.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "novra-wasm/instance_state.hpp"
#include "novra-wasm/jit/jit.hpp"
#include "novra-wasm/simd.hpp"

namespace novra::wasm::detail {

// Encodes a value in the slot form used by the stack, globals and tables. 32-bit values are
// zero-extended, so an i32 of -1 is stored as 0x00000000FFFFFFFF. V128 fills two slots and the
// other types one, so callers step by slot_count.
void value_to_slots(const Value& v, uint64_t* slots) {
  switch (v.type) {
    case ValType::I32:
    case ValType::F32:
      slots[0] = static_cast<uint32_t>(v.bits);
      return;
    case ValType::I64:
    case ValType::F64:
      slots[0] = v.bits;
      return;
    case ValType::V128:
      std::memcpy(slots, v.v128.bytes, 16);
      return;
    case ValType::FuncRef:
      // A function reference's bits are the Function's address; null is stored as 0 whatever bits
      // holds.
      slots[0] = v.ref_null ? 0 : v.bits;
      return;
    case ValType::ExternRef:
      // External references are shifted up by one so that 0 is left for null: bits of 0 are stored
      // as 1, and bits of 7 as 8. slots_to_value takes the one off again.
      slots[0] = v.ref_null ? 0 : v.bits + 1;
      return;
  }
}

// The inverse of value_to_slots. A slot carries no type of its own, so t must be the type it was
// written with: an ExternRef read as a FuncRef would come back one too high.
Value slots_to_value(ValType t, const uint64_t* slots) {
  Value v;
  v.type = t;
  switch (t) {
    case ValType::I32:
    case ValType::F32:
      v.bits = static_cast<uint32_t>(slots[0]);
      break;
    case ValType::I64:
    case ValType::F64:
      v.bits = slots[0];
      break;
    case ValType::V128:
      std::memcpy(v.v128.bytes, slots, 16);
      break;
    case ValType::FuncRef:
      v.bits = slots[0];
      v.ref_null = slots[0] == 0;
      break;
    case ValType::ExternRef:
      v.ref_null = slots[0] == 0;
      v.bits = v.ref_null ? 0 : slots[0] - 1;
      break;
  }
  return v;
}

namespace {


// An f32 sits in the low half of its slot. Copying the bits, rather than converting the number,
// keeps NaN payloads as they are.
inline float f32_of(uint64_t s) { return std::bit_cast<float>(static_cast<uint32_t>(s)); }
inline double f64_of(uint64_t s) { return std::bit_cast<double>(s); }
// Passing through uint32_t leaves the upper half of the slot zero, the same form that i32 values
// have.
inline uint64_t of_f32(float f) { return std::bit_cast<uint32_t>(f); }
inline uint64_t of_f64(double d) { return std::bit_cast<uint64_t>(d); }

template <typename F>
F fmin_wasm(F a, F b) {
  // The sum is a quiet NaN as soon as either operand is one. Without this step the comparisons
  // below would be false for a NaN and simply hand back b.
  if (std::isnan(a) || std::isnan(b)) return a + b;
  // Equal operands can still differ in the sign of a zero, and the minimum of +0 and -0 has to be
  // -0 in either order. With a = +0 and b = -0, signbit(a) is false and b is returned.
  if (a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}
template <typename F>
F fmax_wasm(F a, F b) {
  if (std::isnan(a) || std::isnan(b)) return a + b;
  // The mirror of the minimum: with a = -0 and b = +0 the sign bit of a is set, so b, the positive
  // zero, is returned.
  if (a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

// The libm rounding functions may hand a signalling NaN back unchanged;
// wasm wants it quieted.
template <typename F, typename Fn>
F round_op(F x, Fn fn) {
  if (std::isnan(x)) return x + x;
  return fn(x);
}

template <typename I, typename F>
I trunc_sat(F x) {
  if (std::isnan(x)) return 0;
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  // 2^N as F: exact for every integer width here.
  constexpr F hi = static_cast<F>(std::numeric_limits<I>::max() / 2 + 1) * static_cast<F>(2);
  // The range is tested before the cast because an out-of-range float to integer cast is undefined
  // in C++. For int32_t, 3e9 gives 2147483647 and -3e9 gives -2147483648. For unsigned types lo is
  // 0, so -5 gives 0.
  if (x <= lo) return std::numeric_limits<I>::min();
  if (x >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(x);
}

// Whether x truncates into I; sets the trap text when it does not.
template <typename I, typename F>
bool trunc_ok(F x, const char*& trap) {
  if (std::isnan(x)) {
    trap = "invalid conversion to integer";
    return false;
  }
  // Widening a float to double is exact, so one set of bounds serves both source types.
  double d = static_cast<double>(x);
  double lo, hi;
  if constexpr (std::is_signed_v<I>) {
    // For 32-bit targets lo - 1 is an exact double, so -2147483648.9 passes and truncates to
    // -2147483648. For 64-bit targets lo - 1 rounds back to lo, and a strict comparison would
    // refuse lo itself; hence the separate >= form.
    lo = -std::ldexp(1.0, sizeof(I) * 8 - 1);
    hi = std::ldexp(1.0, sizeof(I) * 8 - 1);
    // lo itself is representable; anything >= lo - 1 (exclusive) truncates in range.
    bool ok = sizeof(I) == 8 ? (d >= lo && d < hi) : (d > lo - 1.0 && d < hi);
    if (!ok) trap = "integer overflow";
    return ok;
  } else {
    hi = std::ldexp(1.0, sizeof(I) * 8);
    // Fractions between -1 and 0 are allowed, since they truncate to 0: -0.9 passes and -1.0 does
    // not.
    bool ok = d > -1.0 && d < hi;
    if (!ok) trap = "integer overflow";
    return ok;
  }
}

// Large memory fills and copies run in slices of this size when the call has
// a deadline or an interrupt flag, so that either can stop them part-way.
constexpr uint64_t kBulkSlice = uint64_t{16} << 20;

bool limits_hit(const CallOptions& o, ErrorKind& kind, const char*& msg) {
  // The relaxed load orders nothing else: the flag can stop the run, but it must not be used to
  // tell this thread that other data is ready. When both limits are hit, the interrupt is the one
  // reported.
  if (o.interrupt && o.interrupt->load(std::memory_order_relaxed)) {
    kind = ErrorKind::Timeout;
    msg = "interrupted";
    return true;
  }
  if (o.deadline && std::chrono::steady_clock::now() >= *o.deadline) {
    kind = ErrorKind::Timeout;
    msg = "time limit exceeded";
    return true;
  }
  return false;
}

// Calls a host function with the arguments at `base`, leaving its results
// there. Kept out of the interpreter loop: nothing with a destructor may live
// in the loop's scopes, which computed gotos leave without unwinding.
[[gnu::noinline]] bool call_host(const Function& f, InstanceState* inst, const CallOptions& opts, uint64_t* base,
                                 std::string& error) {
  const FuncType& ft = f.type();
  // The arguments are copied out of the stack first, because the results are written over the same
  // slots afterwards.
  std::vector<Value> args;
  args.reserve(ft.params.size());
  const uint64_t* p = base;
  for (ValType t : ft.params) {
    args.push_back(slots_to_value(t, p));
    p += slot_count(t);
  }
  std::vector<Value> results(ft.results.size());
  // Results get their types before the call, and references start as null, so one that the host
  // function leaves alone still encodes as a valid value of its type.
  for (size_t k = 0; k < results.size(); ++k) {
    results[k].type = ft.results[k];
    results[k].ref_null = is_ref(ft.results[k]);
  }
  // The host function sees the calling instance and its memory 0, which is null when that instance
  // has no memory.
  HostCall hc{inst->self, inst->mem0, &opts};
  std::expected<void, Error> r;
  // Exceptions are turned into a HostError here, so one thrown by a host function does not unwind
  // through the interpreter loop.
  try {
    r = f.host_fn()(hc, args, results);
  } catch (const std::exception& e) {
    r = std::unexpected(Error{ErrorKind::HostError, std::string("host function failed: ") + e.what()});
  } catch (...) {
    r = std::unexpected(Error{ErrorKind::HostError, "host function failed"});
  }
  if (!r) {
    error = std::move(r.error().message);
    return false;
  }
  uint64_t* q = base;
  for (size_t k = 0; k < results.size(); ++k) {
    Value v = results[k];
    // value_to_slots picks the encoding by v.type, while q advances by the declared type. Setting
    // the type again keeps the two in step if the host function changed it.
    v.type = ft.results[k];
    value_to_slots(v, q);
    q += slot_count(ft.results[k]);
  }
  return true;
}

// table.grow: the old size, or -1 past the limit or when memory runs out.
[[gnu::noinline]] uint64_t grow_table(Table& t, uint32_t n, uint64_t init) {
  // The size is held in 64 bits, so adding a 32-bit n does not wrap and the comparison with the
  // maximum is exact. Failure is 0xFFFFFFFF, an i32 of -1 in its zero-extended slot form.
  uint64_t old = t.size();
  if (old + n > t.max_size()) return 0xFFFFFFFFu;
  try {
    t.raw().resize(old + n, init);
  } catch (const std::bad_alloc&) {
    return 0xFFFFFFFFu;
  }
  return old;
}

}  // namespace

// The loop itself. Called with `offsets_out` set, it only hands out its table
// of handler offsets (the handlers' labels exist only in here).
std::expected<void, Error> run_code(InstanceState* owner_p, const Function* entry_p, const CallOptions* opts_p,
                                    const int32_t** offsets_out, ResumeState* resume) {
  // Compiled code holds each operation as the offset of its handler from
  // the first one (direct threading), set by thread_code.
  static const int32_t kOffsets[] = {
#define NOVRA_WASM_OP_OFFSET(name) \
  static_cast<int32_t>(static_cast<const char*>(&&L_##name) - static_cast<const char*>(&&L_Unreachable)),
      NOVRA_WASM_OPS(NOVRA_WASM_OP_OFFSET)
#undef NOVRA_WASM_OP_OFFSET
  };
  // Returns before the other arguments are touched, which is why dispatch_offsets can pass null
  // for them.
  if (offsets_out) {
    *offsets_out = kOffsets;
    return {};
  }
  // A handler's address is this base plus the offset held in the instruction, so L_Unreachable has
  // offset 0. The base must be the same label that kOffsets subtracts.
  const char* const dispatch_base = static_cast<const char*>(&&L_Unreachable);
  InstanceState& owner = *owner_p;
  const CallOptions& opts = *opts_p;

  uint64_t* const stack = owner.stack.get();
  uint64_t* const stack_end = stack + owner.stack_slots;
  Frame* const frames = owner.frames.get();
  // The frame records in use end at `frame_top`; `frames_end` is the call
  // depth limit.
  Frame* const frames_end = frames + owner.options.max_call_depth;
  // When resuming, the records below frame_top belong to calls that have yet to return, so new
  // calls are recorded above them.
  Frame* frame_top = resume ? resume->frame_top : frames;
  int budget = kBudget;
  const bool limited = opts.deadline.has_value() || opts.interrupt != nullptr;

  // Calls into translated code share this run's stacks and limits.
  JitCall jit;
  // The fields set here hold for the whole run. Those that change from call to call, such as the
  // stack pointer, memory bounds, remaining depth and budget, are filled in by ENTER just before
  // translated code starts.
  jit.regs.call = &jit;
  jit.regs.frames_end = frames_end;
  jit.regs.stack_end = stack_end;
  jit.regs.native_limit = jit_native_limit();
  jit.owner = &owner;
  jit.opts = &opts;
  jit.regs.limited = limited;

  // The kind stays Trap unless a path sets it first, as exhaustion, the time limits and host
  // errors do. trap must point at text that lives until do_trap: a literal, or host_message.
  const char* trap = nullptr;
  ErrorKind trap_kind = ErrorKind::Trap;
  // Declared out here since trap points into its text after a host failure, and because strings
  // may not live in the handlers' own scopes.
  std::string host_message;

  // entry_p is null when resuming, so the instance then comes from the saved state.
  InstanceState* inst = resume ? resume->inst : entry_p->state();
  const Instr* pc = nullptr;
  uint64_t* fp = stack;
  uint64_t* sp = stack;
  uint64_t tos = 0;
  // Scratch for POP_TOS, which must yield the old top after RELOAD has already replaced it, all
  // within one expression.
  uint64_t tos_popped_ = 0;
  // Cached from inst. LOAD_CACHE must run again whenever inst changes, or when something that
  // could resize memory 0 has run, or the bounds checks and accesses would use an old size and
  // address.
  uint8_t* mem = nullptr;
  uint64_t mem_size = 0;
  uint64_t* const* globals = nullptr;

#define LOAD_CACHE()                                          \
  do {                                                        \
    Memory* m0_ = inst->mem0;                                 \
    mem = m0_ ? m0_->data() : nullptr;                        \
    mem_size = m0_ ? m0_->size_bytes() : 0;                   \
    globals = inst->global_ptrs.data();                       \
  } while (0)
// The offset is negative for a handler placed before L_Unreachable, so the 32-bit field is made
// signed before it is added to the base. No default exists: an instruction that thread_code has
// not converted would jump to a wrong address.
#define NEXT() goto*(static_cast<const void*>(dispatch_base + static_cast<int32_t>(static_cast<uint32_t>(pc->op))))
#define TRAP(msg)   \
  do {              \
    trap = (msg);   \
    goto do_trap;   \
  } while (0)
// Moves between the register form and the all-in-memory form of the stack.
#define SPILL() (*sp++ = tos)
// Popping the last slot reads the pad: with one slot on the stack sp equals the base, and the
// reload takes the slot below it. That value is a filler that a later SPILL or PUSH writes back.
#define RELOAD() (tos = *--sp)
// The new value is computed before the old top is written to memory, so the argument is evaluated
// against the stack as it was.
#define PUSH(v)           \
  do {                    \
    uint64_t v_ = (v);    \
    *sp++ = tos;          \
    tos = v_;             \
  } while (0)
// The top slot's value, popping it.
#define POP_TOS() (tos_popped_ = tos, RELOAD(), tos_popped_)
#define EXHAUSTED()                      \
  do {                                   \
    trap_kind = ErrorKind::Exhaustion;   \
    trap = "call stack exhausted";       \
    goto do_trap;                        \
  } while (0)
// The counter starts at 4096 and is tested for below zero, so 4096 events pass and the next one
// looks at the clock and flag. A run with no limits does not count at all.
#define CHECK_BUDGET()                                                    \
  do {                                                                    \
    if (limited && --budget < 0) {                                        \
      budget = kBudget;                                                   \
      if (limits_hit(opts, trap_kind, trap)) goto do_trap;                \
    }                                                                     \
  } while (0)
// Enter `body_` of instance `ci_` with its arguments on top of the stack.
// Translated code runs to its return at once (it checks depth and stack
// itself), and the loop goes on at `ret_`.
#define ENTER(body_, ci_, ret_)                                              \
  do {                                                                       \
    const FuncBody* b_ = (body_);                                            \
    if (const void* native_ = b_->native) {                                  \
      InstanceState* ni_ = (ci_);                                            \
      Memory* nm_ = ni_->mem0;                                               \
      jit.inst = ni_;                                                        \
      jit.regs.mem = nm_ ? nm_->data() : nullptr;                            \
      jit.regs.mem_size = nm_ ? nm_->size_bytes() : 0;                       \
      jit.regs.globals = ni_->global_ptrs.data();                            \
      jit.regs.sp = sp;                                                      \
      jit.regs.tos = b_->param_slots ? sp[-1] : 0;                           \
      jit.regs.depth_left = static_cast<uint64_t>(frames_end - frame_top);   \
      jit.regs.budget = budget;                                              \
      if (!jit_enter(jit, native_)) goto jit_trap;                           \
      sp = jit.regs.sp;                                                      \
      tos = jit.regs.tos;                                                    \
      /* results other than one slot come back all in memory */              \
      if (b_->result_slots != 1 && (ret_) != &exit_at) tos = *--sp;          \
      budget = jit.regs.budget;                                              \
      LOAD_CACHE();                                                          \
      pc = (ret_);                                                           \
      break;                                                                 \
    }                                                                        \
    if (frame_top == frames_end) EXHAUSTED();                                \
    uint64_t* nfp_ = sp - b_->param_slots;                                   \
    if (static_cast<uint64_t>(reinterpret_cast<const char*>(stack_end) - reinterpret_cast<const char*>(sp)) < \
        b_->entry_bytes)                                                     \
      EXHAUSTED();                                                           \
    *frame_top++ = Frame{(ret_), fp, inst};                                  \
    fp = nfp_;                                                               \
    /* four slots at once, then a plain loop two slots a step: frames have \
       few locals, and a memset call costs more. Slots zeroed past the      \
       locals are the pad and the operand stack, which the check above      \
       leaves room for and nothing reads before writing. */                 \
    uint64_t* z_ = fp + b_->param_slots;                                     \
    z_[0] = 0;                                                               \
    z_[1] = 0;                                                               \
    z_[2] = 0;                                                               \
    z_[3] = 0;                                                               \
    for (uint64_t* const e_ = fp + b_->local_slots, *y_ = z_ + 4; y_ < e_; y_ += 2) { \
      y_[0] = 0;                                                             \
      y_[1] = 0;                                                             \
      asm("" : "+r"(y_));                                                    \
    }                                                                        \
    sp = fp + b_->local_slots; /* the pad: the stack is empty */           \
    pc = b_->code.data();                                                    \
    if (inst != (ci_)) {                                                     \
      inst = (ci_);                                                          \
      LOAD_CACHE();                                                          \
    }                                                                        \
  } while (0)

  // The embedder's frame returns to this instruction, which leaves the loop.
  const Instr exit_at{static_cast<Op>(static_cast<uint32_t>(kOffsets[static_cast<uint32_t>(Op::Exit)])), 0, 0};
  // It holds a handler offset, not a plain operation number, because NEXT dispatches on it like
  // any other instruction. Its address also marks the embedder's frame: L_Return compares ret_pc
  // with it.
  if (resume) {
    // The frame is already set up and the top slot is in tos, so ENTER is skipped; the memory
    // cache is loaded and execution goes on at the saved pc.
    fp = resume->fp;
    sp = resume->sp;
    tos = resume->tos;
    pc = resume->pc;
    LOAD_CACHE();
    NEXT();
  }
  {
    // The arguments are already in the first slots, so sp just past them is the in-memory form
    // ENTER expects. With parameters (i32, v128) sp is stack + 3, and ENTER takes the 3 off again
    // to put fp at the start.
    sp = stack + slots_of(entry_p->type().params);
    LOAD_CACHE();
    ENTER(entry_p->body, inst, &exit_at);
    NEXT();
  }

  {
    // Filled by the call handlers before they jump to the shared tails call_indirect and
    // call_function.
    const Function* callee;
    uint32_t indirect_index, indirect_type, indirect_table;

  L_Unreachable:
    TRAP("unreachable");
  L_Exit:
    goto done;

  L_Br: {
    // b packs two slot counts: the low half is how many top slots the branch carries along, the
    // high half how many below them it discards. With nothing to discard the stack is right as it
    // stands.
    uint32_t keep = static_cast<uint32_t>(pc->b);
    uint32_t drop = static_cast<uint32_t>(pc->b >> 32);
    if (drop) {
      SPILL();
      uint64_t* dst = sp - keep - drop;
      // The target lies below the source, so copying upwards does not overwrite a slot still to be
      // read. With keep 1 and drop 2, slots x y r become r.
      for (uint32_t i = 0; i < keep; ++i) dst[i] = sp[static_cast<ptrdiff_t>(i) - keep];
      sp = dst + keep;
      RELOAD();
    }
    pc += static_cast<int32_t>(pc->a);
    NEXT();
  }
  L_BrLoop:
    // Backward branches are charged here and forward ones are not: code that only moves forward
    // comes to an end, while a loop must pass this check to repeat.
    CHECK_BUDGET();
    goto L_Br;
  L_BrIf: {
    // The condition is copied before the reload replaces it. When taken, L_Br reads its target and
    // slot counts from this same instruction.
    uint32_t c = static_cast<uint32_t>(tos);
    RELOAD();
    if (c) goto L_Br;
    ++pc;
    NEXT();
  }
  L_BrIfLoop: {
    uint32_t c = static_cast<uint32_t>(tos);
    RELOAD();
    if (c) goto L_BrLoop;
    ++pc;
    NEXT();
  }
  L_BrUnless: {
    uint32_t c = static_cast<uint32_t>(tos);
    RELOAD();
    // This jump changes only pc; it has no keep and drop counts, so the stack must already be
    // right at the target.
    if (!c) {
      pc += static_cast<int32_t>(pc->a);
      NEXT();
    }
    ++pc;
    NEXT();
  }
  L_BrTable: {
    uint32_t i = static_cast<uint32_t>(tos);
    RELOAD();
    // The instruction is followed by n + 1 branch instructions, the last being the default. With n
    // = 3, index 1 moves pc on by 2, while index 9 is cut to 3 and moves it on by 4.
    uint32_t n = pc->a;
    if (i > n) i = n;
    pc += 1 + i;
    NEXT();
  }
  L_ReturnI32AddLL:
    // a and b are local indices. The result goes straight to the shared return, so nothing is
    // pushed on a stack that is about to be discarded.
    tos = static_cast<uint32_t>(static_cast<uint32_t>(fp[pc->a]) + static_cast<uint32_t>(fp[pc->b]));
    goto return_tos;
  L_ReturnI32SubLL:
    tos = static_cast<uint32_t>(static_cast<uint32_t>(fp[pc->a]) - static_cast<uint32_t>(fp[pc->b]));
    goto return_tos;
  L_ReturnI32Add:
    // The left operand is in memory just below the top. sp is left alone, as return_tos sets it
    // from fp anyway.
    tos = static_cast<uint32_t>(static_cast<uint32_t>(sp[-1]) + static_cast<uint32_t>(tos));
    goto return_tos;
  L_ReturnI32Sub:
    tos = static_cast<uint32_t>(static_cast<uint32_t>(sp[-1]) - static_cast<uint32_t>(tos));
    goto return_tos;
  L_ReturnI32AddLI:
    tos = static_cast<uint32_t>(static_cast<uint32_t>(fp[pc->a]) + static_cast<uint32_t>(pc->b));
    goto return_tos;
  L_ReturnLocal:
    tos = fp[pc->a];
  return_tos: {
    // A frame begins where its caller pushed the arguments, so fp[0] is the slot the result takes
    // on the caller's stack. With the value in tos, sp = fp is already the register form and no
    // reload is needed.
    fp[0] = tos;
    sp = fp;
    const Frame& fr = *--frame_top;
    pc = fr.ret_pc;
    fp = fr.fp;
    // Reloading is needed only when the return crosses instances: within one instance, a
    // memory.grow in the callee has already refreshed the same cached variables.
    if (inst != fr.inst) {
      inst = fr.inst;
      LOAD_CACHE();
    }
    NEXT();
  }
  L_Return: {
    uint32_t n = pc->a;
    // One result stays in `tos`; memory gets it too for the embedder.
    if (n == 1) goto return_tos;
    // n counts slots, not values, and is 0 or at least 2 here. The results lie at or above fp, so
    // the upward copy does not overwrite one before it is read.
    SPILL();
    uint64_t* src = sp - n;
    if (src != fp)
      for (uint32_t i = 0; i < n; ++i) fp[i] = src[i];
    sp = fp + n;
    const Frame& fr = *--frame_top;
    // Below the embedder's frame there is no stack top to reload.
    if (fr.ret_pc == &exit_at) goto done;
    pc = fr.ret_pc;
    fp = fr.fp;
    RELOAD();
    if (inst != fr.inst) {
      inst = fr.inst;
      LOAD_CACHE();
    }
    NEXT();
  }
  L_Call:
    // Calls are charged as well as loops, since recursion can run for a long time without a
    // backward branch.
    CHECK_BUDGET();
    // ENTER finds the new frame by taking the parameter slots off sp, so the last argument must be
    // in memory and not in tos.
    SPILL();
    ENTER(inst->bodies[pc->a], inst, pc + 1);
    NEXT();
  L_CallL:
    CHECK_BUDGET();
    // Writes the old top and the local straight to memory. This equals a push followed by a spill,
    // and leaves the stack in the form ENTER needs.
    sp[0] = tos;
    sp[1] = fp[pc->b];
    sp += 2;
    ENTER(inst->bodies[pc->a], inst, pc + 1);
    NEXT();
  L_CallI32AddLI:
    CHECK_BUDGET();
    sp[0] = tos;
    // The upper half of b names a local and the lower half is the number added, wrapping at 32
    // bits. With local 2 holding 10 and a lower half of 0xFFFFFFFF, the argument pushed is 9.
    sp[1] = static_cast<uint32_t>(static_cast<uint32_t>(fp[pc->b >> 32]) + static_cast<uint32_t>(pc->b));
    sp += 2;
    ENTER(inst->bodies[pc->a], inst, pc + 1);
    NEXT();
  L_CallImport:
    CHECK_BUDGET();
    SPILL();
    // An import can be a host function or another instance's wasm function; call_function tells
    // them apart.
    callee = inst->func_ptrs[pc->a];
    goto call_function;
  L_CallIndirect:
    CHECK_BUDGET();
    // Popping the index leaves the stack below it spilled already.
    indirect_index = static_cast<uint32_t>(tos);
    indirect_type = pc->a;
    indirect_table = static_cast<uint32_t>(pc->b);
    goto call_indirect;
  L_CallIndirectL:
    CHECK_BUDGET();
    // The table index comes from a local here, so the top of the stack is still an argument or a
    // caller's value and has to be spilled.
    SPILL();
    indirect_index = static_cast<uint32_t>(fp[pc->b >> 32]);
    indirect_type = pc->a;
    indirect_table = static_cast<uint32_t>(pc->b);
    goto call_indirect;
  L_CallIndirectLL:
    CHECK_BUDGET();
    sp[0] = tos;
    // a packs two 16-bit local indices: the low one is the last argument, the high one holds the
    // table index. b then carries the type in its low half and the table in its high half.
    sp[1] = fp[pc->a & 0xFFFFu];
    sp += 2;
    indirect_index = static_cast<uint32_t>(fp[pc->a >> 16]);
    indirect_type = static_cast<uint32_t>(pc->b);
    indirect_table = static_cast<uint32_t>(pc->b >> 32);
    goto call_indirect;
  call_indirect: {
    Table* t = inst->table_ptrs[indirect_table];
    // The checks go in order: index within the table, entry not null, type equal. Each later one
    // depends on what the earlier one has established.
    if (indirect_index >= t->size()) TRAP("undefined element");
    uint64_t ref = t->raw()[indirect_index];
    if (!ref) TRAP("uninitialized element");
    callee = reinterpret_cast<const Function*>(ref);
    // The type is the first index of its equal types (see the compiler).
    bool same = callee->state() == inst && callee->type_id == indirect_type;
    // Type indices have a meaning within one module, so the quick comparison counts only when the
    // callee belongs to this instance. A host function or one from another instance is compared by
    // its full signature.
    if (!same && !(callee->type() == inst->m->types[indirect_type])) TRAP("indirect call type mismatch");
    goto call_function;
  }
  call_function:
    // A null state marks a host function. A wasm callee is entered with its own instance, which
    // ENTER makes current for the length of the call.
    if (InstanceState* ci = callee->state()) {
      ENTER(callee->body, ci, pc + 1);
      NEXT();
    }
    {
      const FuncType& ft = callee->type();
      uint32_t pslots = slots_of(ft.params);
      uint32_t rslots = slots_of(ft.results);
      uint64_t* base = sp - pslots;
      // The results may need more room than the arguments did: with one argument slot and three
      // result slots, 3 + 4 slots must be free from base on.
      if (static_cast<size_t>(stack_end - base) < rslots + 4u) EXHAUSTED();
      if (!call_host(*callee, inst, opts, base, host_message)) {
        trap_kind = ErrorKind::HostError;
        trap = host_message.c_str();
        goto do_trap;
      }
      // The results start where the arguments did, so sp moves to their end. RELOAD then takes the
      // last one into tos, or the caller's previous top when there are none.
      sp = base + rslots;
      RELOAD();
      // The instance is the same as before, but the host function had access to it and its memory
      // and may have grown that memory.
      LOAD_CACHE();
      ++pc;
      NEXT();
    }
  }

  L_Drop:
    // a counts slots, so dropping a v128 uses 2. After the move sp points at the slot that becomes
    // the new top.
    sp -= pc->a;
    tos = *sp;
    ++pc;
    NEXT();
  L_Select: {
    uint32_t c = static_cast<uint32_t>(tos);
    // The operands lie first, second, condition. A nonzero condition picks the first at sp[-2],
    // zero the second at sp[-1].
    if (!c) tos = sp[-1]; else tos = sp[-2];
    sp -= 2;
    ++pc;
    NEXT();
  }
  L_SelectT: {
    uint32_t c = static_cast<uint32_t>(tos);
    if (!c) tos = sp[-1]; else tos = sp[-2];
    sp -= 2;
    fp[pc->a] = tos;
    ++pc;
    NEXT();
  }
  // Rotations of a local xored together, pushed; with a rotation of the
  // stack top and a shift of the local, in place of the top.
  L_I32Rotl2XorL: {
    // Rotation counts sit in separate bytes of b, five bits used of each. With b = 0x0D02 the
    // result is x rotated by 2 xored with x rotated by 13.
    uint32_t x = static_cast<uint32_t>(fp[pc->a]);
    PUSH(static_cast<uint32_t>(std::rotl(x, static_cast<int>(pc->b & 31)) ^
                               std::rotl(x, static_cast<int>((pc->b >> 8) & 31))));
    ++pc;
    NEXT();
  }
  L_I32Rotl3XorL: {
    uint32_t x = static_cast<uint32_t>(fp[pc->a]);
    PUSH(static_cast<uint32_t>(std::rotl(x, static_cast<int>(pc->b & 31)) ^
                               std::rotl(x, static_cast<int>((pc->b >> 8) & 31)) ^
                               std::rotl(x, static_cast<int>((pc->b >> 16) & 31))));
    ++pc;
    NEXT();
  }
  L_I32RotlRotlShrXor: {
    uint32_t x = static_cast<uint32_t>(fp[pc->a]);
    // The first byte of b is the rotation of the stack top, the second that of the local, and the
    // third a plain right shift of the local. The stack height does not change.
    tos = static_cast<uint32_t>(std::rotl(static_cast<uint32_t>(tos), static_cast<int>(pc->b & 31)) ^
                                std::rotl(x, static_cast<int>((pc->b >> 8) & 31)) ^ (x >> ((pc->b >> 16) & 31)));
    ++pc;
    NEXT();
  }
  L_I32AddIT:
    tos = static_cast<uint32_t>(static_cast<uint32_t>(tos) + static_cast<uint32_t>(pc->b));
    fp[pc->a] = tos;
    ++pc;
    NEXT();
  L_Select128: {
    SPILL();
    // In memory the slots are two of the first vector, two of the second, then the condition.
    // After sp drops by 3 it points at the second vector, which is copied down over the first when
    // the condition is zero.
    uint32_t c = static_cast<uint32_t>(sp[-1]);
    sp -= 3;
    if (!c) {
      sp[-2] = sp[0];
      sp[-1] = sp[1];
    }
    RELOAD();
    ++pc;
    NEXT();
  }
  L_LocalGet:
    PUSH(fp[pc->a]);
    ++pc;
    NEXT();
  L_LocalSet:
    fp[pc->a] = tos;
    RELOAD();
    ++pc;
    NEXT();
  L_LocalTee:
    fp[pc->a] = tos;
    ++pc;
    NEXT();
  L_LocalGet128:
    sp[0] = tos;
    // A v128 on top of the stack keeps its low slot in memory and its high slot in tos, which is
    // why the two halves are handled differently here and in the set and tee forms.
    sp[1] = fp[pc->a];
    tos = fp[pc->a + 1];
    sp += 2;
    ++pc;
    NEXT();
  L_LocalSet128:
    fp[pc->a] = sp[-1];
    fp[pc->a + 1] = tos;
    sp -= 2;
    tos = sp[0];
    ++pc;
    NEXT();
  L_LocalTee128:
    fp[pc->a] = sp[-1];
    fp[pc->a + 1] = tos;
    ++pc;
    NEXT();
  L_GlobalGet:
    // globals points at the storage of the Global objects themselves, so instances that share an
    // imported global see each other's writes.
    PUSH(globals[pc->a][0]);
    ++pc;
    NEXT();
  L_GlobalSet:
    globals[pc->a][0] = tos;
    RELOAD();
    ++pc;
    NEXT();
  L_GlobalGet128:
    sp[0] = tos;
    sp[1] = globals[pc->a][0];
    tos = globals[pc->a][1];
    sp += 2;
    ++pc;
    NEXT();
  L_GlobalSet128:
    globals[pc->a][0] = sp[-1];
    globals[pc->a][1] = tos;
    sp -= 2;
    tos = sp[0];
    ++pc;
    NEXT();
  L_TableGet: {
    Table* t = inst->table_ptrs[pc->a];
    uint32_t i = static_cast<uint32_t>(tos);
    if (i >= t->size()) TRAP("out of bounds table access");
    tos = t->raw()[i];
    ++pc;
    NEXT();
  }
  L_TableSet: {
    // The table may belong to another instance that calls the stored function later, when nothing
    // else holds this instance. The flag reduces the bookkeeping to one byte test once it is done.
    if (!inst->table_settled[pc->a]) settle_table(*inst, pc->a);
    Table* t = inst->table_ptrs[pc->a];
    uint64_t v = tos;
    uint32_t i = static_cast<uint32_t>(sp[-1]);
    sp -= 2;
    tos = sp[0];
    if (i >= t->size()) TRAP("out of bounds table access");
    t->raw()[i] = v;
    ++pc;
    NEXT();
  }

// The sum is made in 64 bits, so it does not wrap back into memory: address 0xFFFFFFFF with offset
// 4 gives 0x100000003 and traps instead of reading at 3.
#define MEM_EA(n)                                                    \
  uint64_t ea = static_cast<uint64_t>(static_cast<uint32_t>(tos)) + pc->b; \
  if (ea + (n) > mem_size) TRAP("out of bounds memory access")
// memcpy allows an address of any alignment, which wasm permits; a cast pointer would not. The
// address in tos is replaced by the value, so sp stays put.
#define LOAD_OP(name, T, n, conv)  \
  L_##name: {                      \
    MEM_EA(n);                     \
    T v;                           \
    std::memcpy(&v, mem + ea, n);  \
    tos = conv;                    \
    ++pc;                          \
    NEXT();                        \
  }
  // Signed narrow loads into i32 go through int32_t and then uint32_t to keep the upper half of
  // the slot zero. A byte 0xFF becomes 0x00000000FFFFFFFF with I32Load8S, but all 64 bits are set
  // with I64Load8S.
  LOAD_OP(I32Load, uint32_t, 4, static_cast<uint64_t>(v))
  LOAD_OP(I64Load, uint64_t, 8, v)
  LOAD_OP(I32Load8S, int8_t, 1, static_cast<uint32_t>(static_cast<int32_t>(v)))
  LOAD_OP(I32Load8U, uint8_t, 1, static_cast<uint64_t>(v))
  LOAD_OP(I32Load16S, int16_t, 2, static_cast<uint32_t>(static_cast<int32_t>(v)))
  LOAD_OP(I32Load16U, uint16_t, 2, static_cast<uint64_t>(v))
  LOAD_OP(I64Load8S, int8_t, 1, static_cast<uint64_t>(static_cast<int64_t>(v)))
  LOAD_OP(I64Load8U, uint8_t, 1, static_cast<uint64_t>(v))
  LOAD_OP(I64Load16S, int16_t, 2, static_cast<uint64_t>(static_cast<int64_t>(v)))
  LOAD_OP(I64Load16U, uint16_t, 2, static_cast<uint64_t>(v))
  LOAD_OP(I64Load32S, int32_t, 4, static_cast<uint64_t>(static_cast<int64_t>(v)))
  LOAD_OP(I64Load32U, uint32_t, 4, static_cast<uint64_t>(v))
#undef LOAD_OP
#define STORE_OP(name, T, n)                                                   \
  L_##name: {                                                                  \
    uint64_t ea = static_cast<uint64_t>(static_cast<uint32_t>(sp[-1])) + pc->b; \
    if (ea + (n) > mem_size) TRAP("out of bounds memory access");              \
    T v = static_cast<T>(tos);                                                 \
    std::memcpy(mem + ea, &v, n);                                              \
    sp -= 2;                                                                   \
    tos = sp[0];                                                               \
    ++pc;                                                                      \
    NEXT();                                                                    \
  }
  STORE_OP(I32Store, uint32_t, 4)
  STORE_OP(I64Store, uint64_t, 8)
  STORE_OP(I32Store8, uint8_t, 1)
  STORE_OP(I32Store16, uint16_t, 2)
  STORE_OP(I64Store32, uint32_t, 4)
#undef STORE_OP

  L_MemorySize:
    PUSH(mem_size / kPageSize);
    ++pc;
    NEXT();
  L_MemoryGrow: {
    int64_t r = inst->mem0->grow(static_cast<uint32_t>(tos));
    // The result is narrowed to the zero-extended i32 form, so a -1 from grow reaches the guest as
    // 0xFFFFFFFF.
    tos = static_cast<uint32_t>(static_cast<int32_t>(r));
    // Growing changes the size and may move the bytes, so the cached pointer and size are taken
    // again before the next access.
    LOAD_CACHE();
    ++pc;
    NEXT();
  }
  L_Const:
    PUSH(pc->b);
    ++pc;
    NEXT();
  L_V128Const:
    SPILL();
    // The 16 bytes stand where the next instruction would be. That word is data and must not be
    // dispatched, so pc moves on by 2; thread_code and unthread_code step over such words as well.
    std::memcpy(sp, pc + 1, 16);
    sp += 2;
    RELOAD();
    pc += 2;
    NEXT();

// The right operand is on top and the left one below it in memory. Reading the left also pops it,
// so the stack shrinks by one and the result lands in tos, zero-extended.
#define I32_BIN(name, expr)                         \
  L_##name: {                                       \
    uint32_t b = static_cast<uint32_t>(tos);        \
    uint32_t a = static_cast<uint32_t>(*--sp);      \
    (void)a;                                        \
    (void)b;                                        \
    tos = static_cast<uint32_t>(expr);              \
    ++pc;                                           \
    NEXT();                                         \
  }
#define I64_BIN(name, expr)       \
  L_##name: {                     \
    uint64_t b = tos;             \
    uint64_t a = *--sp;           \
    tos = (expr);                 \
    ++pc;                         \
    NEXT();                       \
  }
#define I64_CMP(name, expr)                   \
  L_##name: {                                 \
    uint64_t b = tos;                         \
    uint64_t a = *--sp;                       \
    tos = (expr) ? 1 : 0;                     \
    ++pc;                                     \
    NEXT();                                   \
  }
// A comparison with a NaN operand is false for all of these operators except !=, which is true;
// C++ and wasm agree on this.
#define F32_CMP(name, op)                                 \
  L_##name: {                                             \
    float b = f32_of(tos);                                \
    float a = f32_of(*--sp);                              \
    tos = (a op b) ? 1 : 0;                               \
    ++pc;                                                 \
    NEXT();                                               \
  }
#define F64_CMP(name, op)                                 \
  L_##name: {                                             \
    double b = f64_of(tos);                               \
    double a = f64_of(*--sp);                             \
    tos = (a op b) ? 1 : 0;                               \
    ++pc;                                                 \
    NEXT();                                               \
  }
#define F32_BIN(name, expr)                               \
  L_##name: {                                             \
    float b = f32_of(tos);                                \
    float a = f32_of(*--sp);                              \
    tos = of_f32(expr);                                   \
    ++pc;                                                 \
    NEXT();                                               \
  }
#define F64_BIN(name, expr)                               \
  L_##name: {                                             \
    double b = f64_of(tos);                               \
    double a = f64_of(*--sp);                             \
    tos = of_f64(expr);                                   \
    ++pc;                                                 \
    NEXT();                                               \
  }
#define UNARY(name, expr)          \
  L_##name: {                      \
    uint64_t x = tos;              \
    tos = (expr);                  \
    ++pc;                          \
    NEXT();                        \
  }

  // x is the whole slot, so expressions on 32-bit values cut it down before they use it.
  UNARY(I32Eqz, static_cast<uint32_t>(x) == 0 ? 1 : 0)
  I32_BIN(I32Eq, a == b)
  I32_BIN(I32Ne, a != b)
  I32_BIN(I32LtS, static_cast<int32_t>(a) < static_cast<int32_t>(b))
  I32_BIN(I32LtU, a < b)
  I32_BIN(I32GtS, static_cast<int32_t>(a) > static_cast<int32_t>(b))
  I32_BIN(I32GtU, a > b)
  I32_BIN(I32LeS, static_cast<int32_t>(a) <= static_cast<int32_t>(b))
  I32_BIN(I32LeU, a <= b)
  I32_BIN(I32GeS, static_cast<int32_t>(a) >= static_cast<int32_t>(b))
  I32_BIN(I32GeU, a >= b)
  UNARY(I64Eqz, x == 0 ? 1 : 0)
  I64_CMP(I64Eq, a == b)
  I64_CMP(I64Ne, a != b)
  I64_CMP(I64LtS, static_cast<int64_t>(a) < static_cast<int64_t>(b))
  I64_CMP(I64LtU, a < b)
  I64_CMP(I64GtS, static_cast<int64_t>(a) > static_cast<int64_t>(b))
  I64_CMP(I64GtU, a > b)
  I64_CMP(I64LeS, static_cast<int64_t>(a) <= static_cast<int64_t>(b))
  I64_CMP(I64LeU, a <= b)
  I64_CMP(I64GeS, static_cast<int64_t>(a) >= static_cast<int64_t>(b))
  I64_CMP(I64GeU, a >= b)
  F32_CMP(F32Eq, ==)
  F32_CMP(F32Ne, !=)
  F32_CMP(F32Lt, <)
  F32_CMP(F32Gt, >)
  F32_CMP(F32Le, <=)
  F32_CMP(F32Ge, >=)
  F64_CMP(F64Eq, ==)
  F64_CMP(F64Ne, !=)
  F64_CMP(F64Lt, <)
  F64_CMP(F64Gt, >)
  F64_CMP(F64Le, <=)
  F64_CMP(F64Ge, >=)

  UNARY(I32Clz, static_cast<uint64_t>(std::countl_zero(static_cast<uint32_t>(x))))
  UNARY(I32Ctz, static_cast<uint64_t>(std::countr_zero(static_cast<uint32_t>(x))))
  UNARY(I32Popcnt, static_cast<uint64_t>(std::popcount(static_cast<uint32_t>(x))))
  I32_BIN(I32Add, a + b)
  I32_BIN(I32Sub, a - b)
  I32_BIN(I32Mul, a * b)
  L_I32DivS: {
    int32_t b = static_cast<int32_t>(tos);
    int32_t a = static_cast<int32_t>(sp[-1]);
    // Both traps have to come before the division, which C++ leaves undefined in these cases. The
    // second is -2147483648 / -1, whose result 2147483648 does not fit in 32 bits.
    if (b == 0) TRAP("integer divide by zero");
    if (a == std::numeric_limits<int32_t>::min() && b == -1) TRAP("integer overflow");
    --sp;
    tos = static_cast<uint32_t>(a / b);
    ++pc;
    NEXT();
  }
  L_I32DivU: {
    uint32_t b = static_cast<uint32_t>(tos);
    uint32_t a = static_cast<uint32_t>(sp[-1]);
    if (b == 0) TRAP("integer divide by zero");
    --sp;
    tos = a / b;
    ++pc;
    NEXT();
  }
  L_I32RemS: {
    int32_t b = static_cast<int32_t>(tos);
    int32_t a = static_cast<int32_t>(sp[-1]);
    if (b == 0) TRAP("integer divide by zero");
    --sp;
    // Every remainder by -1 is 0. The case is split off since a % b would be undefined for the
    // smallest integer, where wasm wants 0 and not a trap.
    tos = b == -1 ? 0 : static_cast<uint32_t>(a % b);
    ++pc;
    NEXT();
  }
  L_I32RemU: {
    uint32_t b = static_cast<uint32_t>(tos);
    uint32_t a = static_cast<uint32_t>(sp[-1]);
    if (b == 0) TRAP("integer divide by zero");
    --sp;
    tos = a % b;
    ++pc;
    NEXT();
  }
  // Shift and rotate counts are taken modulo 32, as wasm defines them, while C++ leaves a shift by
  // 32 or more undefined. A shift by 33 moves the bits by 1.
  I32_BIN(I32And, a & b)
  I32_BIN(I32Or, a | b)
  I32_BIN(I32Xor, a ^ b)
  I32_BIN(I32Shl, a << (b & 31))
  I32_BIN(I32ShrS, static_cast<int32_t>(a) >> (b & 31))
  I32_BIN(I32ShrU, a >> (b & 31))
  I32_BIN(I32Rotl, std::rotl(a, static_cast<int>(b & 31)))
  I32_BIN(I32Rotr, std::rotr(a, static_cast<int>(b & 31)))

  UNARY(I64Clz, static_cast<uint64_t>(std::countl_zero(x)))
  UNARY(I64Ctz, static_cast<uint64_t>(std::countr_zero(x)))
  UNARY(I64Popcnt, static_cast<uint64_t>(std::popcount(x)))
  I64_BIN(I64Add, a + b)
  I64_BIN(I64Sub, a - b)
  I64_BIN(I64Mul, a * b)
  L_I64DivS: {
    int64_t b = static_cast<int64_t>(tos);
    int64_t a = static_cast<int64_t>(sp[-1]);
    if (b == 0) TRAP("integer divide by zero");
    // The one quotient that overflows 64 bits; as in the 32-bit form it traps, while the remainder
    // of the same operands is 0.
    if (a == std::numeric_limits<int64_t>::min() && b == -1) TRAP("integer overflow");
    --sp;
    tos = static_cast<uint64_t>(a / b);
    ++pc;
    NEXT();
  }
  L_I64DivU: {
    uint64_t b = tos;
    uint64_t a = sp[-1];
    if (b == 0) TRAP("integer divide by zero");
    --sp;
    tos = a / b;
    ++pc;
    NEXT();
  }
  L_I64RemS: {
    int64_t b = static_cast<int64_t>(tos);
    int64_t a = static_cast<int64_t>(sp[-1]);
    if (b == 0) TRAP("integer divide by zero");
    --sp;
    // As in the 32-bit form, -1 is split off because the smallest integer % -1 is undefined in
    // C++.
    tos = b == -1 ? 0 : static_cast<uint64_t>(a % b);
    ++pc;
    NEXT();
  }
  L_I64RemU: {
    uint64_t b = tos;
    uint64_t a = sp[-1];
    if (b == 0) TRAP("integer divide by zero");
    --sp;
    tos = a % b;
    ++pc;
    NEXT();
  }
  // 64-bit counts are taken modulo 64, so a shift by 65 moves the bits by 1.
  I64_BIN(I64And, a & b)
  I64_BIN(I64Or, a | b)
  I64_BIN(I64Xor, a ^ b)
  I64_BIN(I64Shl, a << (b & 63))
  I64_BIN(I64ShrS, static_cast<uint64_t>(static_cast<int64_t>(a) >> (b & 63)))
  I64_BIN(I64ShrU, a >> (b & 63))
  I64_BIN(I64Rotl, std::rotl(a, static_cast<int>(b & 63)))
  I64_BIN(I64Rotr, std::rotr(a, static_cast<int>(b & 63)))

  UNARY(F32Abs, x & 0x7FFFFFFFu)
  UNARY(F32Neg, (x ^ 0x80000000u) & 0xFFFFFFFFu)
  UNARY(F32Ceil, of_f32(round_op(f32_of(x), [](float v) { return std::ceil(v); })))
  UNARY(F32Floor, of_f32(round_op(f32_of(x), [](float v) { return std::floor(v); })))
  UNARY(F32Trunc, of_f32(round_op(f32_of(x), [](float v) { return std::trunc(v); })))
  UNARY(F32Nearest, of_f32(round_op(f32_of(x), [](float v) { return std::nearbyint(v); })))
  UNARY(F32Sqrt, of_f32(std::sqrt(f32_of(x))))
  F32_BIN(F32Add, a + b)
  F32_BIN(F32Sub, a - b)
  F32_BIN(F32Mul, a * b)
  F32_BIN(F32Div, a / b)
  F32_BIN(F32Min, fmin_wasm(a, b))
  F32_BIN(F32Max, fmax_wasm(a, b))
  L_F32Copysign: {
    uint64_t b = tos;
    uint64_t a = sp[-1];
    --sp;
    // The sign is moved as a bit, without arithmetic, so a NaN keeps its payload and an infinity
    // or zero needs no case of its own.
    tos = (a & 0x7FFFFFFFu) | (b & 0x80000000u);
    ++pc;
    NEXT();
  }
  // Clearing the sign bit as an integer leaves NaN payloads alone. For the same reason negation
  // flips the bit rather than subtracting from zero, which would also turn +0 into +0 instead of
  // -0.
  UNARY(F64Abs, x & 0x7FFFFFFFFFFFFFFFull)
  UNARY(F64Neg, x ^ 0x8000000000000000ull)
  UNARY(F64Ceil, of_f64(round_op(f64_of(x), [](double v) { return std::ceil(v); })))
  UNARY(F64Floor, of_f64(round_op(f64_of(x), [](double v) { return std::floor(v); })))
  UNARY(F64Trunc, of_f64(round_op(f64_of(x), [](double v) { return std::trunc(v); })))
  UNARY(F64Nearest, of_f64(round_op(f64_of(x), [](double v) { return std::nearbyint(v); })))
  UNARY(F64Sqrt, of_f64(std::sqrt(f64_of(x))))
  F64_BIN(F64Add, a + b)
  F64_BIN(F64Sub, a - b)
  F64_BIN(F64Mul, a * b)
  F64_BIN(F64Div, a / b)
  F64_BIN(F64Min, fmin_wasm(a, b))
  F64_BIN(F64Max, fmax_wasm(a, b))
  L_F64Copysign: {
    uint64_t b = tos;
    uint64_t a = sp[-1];
    --sp;
    tos = (a & 0x7FFFFFFFFFFFFFFFull) | (b & 0x8000000000000000ull);
    ++pc;
    NEXT();
  }

  // Keeps the low half: 0x100000005 becomes 5, in the zero-extended form that i32 handlers write.
  UNARY(I32WrapI64, static_cast<uint32_t>(x))
#define TRUNC_OP(name, I, F, get, store)      \
  L_##name: {                                 \
    F f = get(tos);                           \
    if (!trunc_ok<I>(f, trap)) goto do_trap;  \
    tos = store(static_cast<I>(f));           \
    ++pc;                                     \
    NEXT();                                   \
  }
#define AS_U32(v) static_cast<uint64_t>(static_cast<uint32_t>(v))
#define AS_U64(v) static_cast<uint64_t>(v)
  TRUNC_OP(I32TruncF32S, int32_t, float, f32_of, AS_U32)
  TRUNC_OP(I32TruncF32U, uint32_t, float, f32_of, AS_U32)
  TRUNC_OP(I32TruncF64S, int32_t, double, f64_of, AS_U32)
  TRUNC_OP(I32TruncF64U, uint32_t, double, f64_of, AS_U32)
  TRUNC_OP(I64TruncF32S, int64_t, float, f32_of, AS_U64)
  TRUNC_OP(I64TruncF32U, uint64_t, float, f32_of, AS_U64)
  TRUNC_OP(I64TruncF64S, int64_t, double, f64_of, AS_U64)
  TRUNC_OP(I64TruncF64U, uint64_t, double, f64_of, AS_U64)
#undef TRUNC_OP
  UNARY(I64ExtendI32S, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(x))))
  UNARY(I64ExtendI32U, static_cast<uint32_t>(x))
  UNARY(F32ConvertI32S, of_f32(static_cast<float>(static_cast<int32_t>(x))))
  UNARY(F32ConvertI32U, of_f32(static_cast<float>(static_cast<uint32_t>(x))))
  UNARY(F32ConvertI64S, of_f32(static_cast<float>(static_cast<int64_t>(x))))
  UNARY(F32ConvertI64U, of_f32(static_cast<float>(x)))
  UNARY(F32DemoteF64, of_f32(static_cast<float>(f64_of(x))))
  UNARY(F64ConvertI32S, of_f64(static_cast<double>(static_cast<int32_t>(x))))
  UNARY(F64ConvertI32U, of_f64(static_cast<double>(static_cast<uint32_t>(x))))
  UNARY(F64ConvertI64S, of_f64(static_cast<double>(static_cast<int64_t>(x))))
  UNARY(F64ConvertI64U, of_f64(static_cast<double>(x)))
  UNARY(F64PromoteF32, of_f64(static_cast<double>(f32_of(x))))
  UNARY(I32Reinterpret, x)
  UNARY(I64Reinterpret, x)
  UNARY(F32Reinterpret, x)
  UNARY(F64Reinterpret, x)
  UNARY(I32Extend8S, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(x))))
  UNARY(I32Extend16S, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(x))))
  UNARY(I64Extend8S, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(x))))
  UNARY(I64Extend16S, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(x))))
  UNARY(I64Extend32S, static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(x))))
  UNARY(RefIsNull, x == 0 ? 1 : 0)
  L_RefFunc:
    // The value is the Function's address, the same form that table entries and funcref globals
    // hold, and call_indirect casts it back.
    PUSH(reinterpret_cast<uintptr_t>(inst->func_ptrs[pc->a]));
    ++pc;
    NEXT();
  UNARY(I32TruncSatF32S, AS_U32(trunc_sat<int32_t>(f32_of(x))))
  UNARY(I32TruncSatF32U, AS_U32(trunc_sat<uint32_t>(f32_of(x))))
  UNARY(I32TruncSatF64S, AS_U32(trunc_sat<int32_t>(f64_of(x))))
  UNARY(I32TruncSatF64U, AS_U32(trunc_sat<uint32_t>(f64_of(x))))
  UNARY(I64TruncSatF32S, AS_U64(trunc_sat<int64_t>(f32_of(x))))
  UNARY(I64TruncSatF32U, AS_U64(trunc_sat<uint64_t>(f32_of(x))))
  UNARY(I64TruncSatF64S, AS_U64(trunc_sat<int64_t>(f64_of(x))))
  UNARY(I64TruncSatF64U, AS_U64(trunc_sat<uint64_t>(f64_of(x))))

  L_MemoryInit: {
    uint64_t n = static_cast<uint32_t>(tos);
    uint64_t s = static_cast<uint32_t>(sp[-1]);
    uint64_t d = static_cast<uint32_t>(sp[-2]);
    sp -= 3;
    tos = sp[0];
    const DataSegment& seg = inst->m->datas[pc->a];
    // A dropped segment counts as empty, so after data.drop a memory.init still succeeds for
    // source 0 and length 0 and traps for anything longer.
    uint64_t seg_len = inst->data_dropped[pc->a] ? 0 : seg.bytes.size();
    // The operands were widened from 32 bits, so the sums do not wrap. Both ranges are tested
    // before a byte moves, which means a trap leaves memory unchanged.
    if (s + n > seg_len || d + n > mem_size) TRAP("out of bounds memory access");
    if (n) std::memcpy(mem + d, seg.bytes.data() + s, n);
    ++pc;
    NEXT();
  }
  L_DataDrop:
    // Only a flag of this instance is set: the bytes belong to the module, which other instances
    // may be using.
    inst->data_dropped[pc->a] = 1;
    ++pc;
    NEXT();
  L_MemoryCopy: {
    uint64_t n = static_cast<uint32_t>(tos);
    uint64_t s = static_cast<uint32_t>(sp[-1]);
    uint64_t d = static_cast<uint32_t>(sp[-2]);
    sp -= 3;
    tos = sp[0];
    if (s + n > mem_size || d + n > mem_size) TRAP("out of bounds memory access");
    if (limited && n > kBulkSlice) {
      // Slices in the direction that never reads a byte already overwritten.
      if (d <= s) {
        // With the target at or below the source, slices go upwards. A copy of 40 MiB runs as 16,
        // 16 and 8, with the limits tested before each, and a run stopped part-way leaves the
        // finished slices written.
        for (uint64_t done = 0; done < n; done += kBulkSlice) {
          if (limits_hit(opts, trap_kind, trap)) goto do_trap;
          std::memmove(mem + d + done, mem + s + done, std::min(kBulkSlice, n - done));
        }
      } else {
        // With the target above the source, slices go from the end down, so a slice does not
        // overwrite source bytes still to be moved. For 40 MiB they start at 24, 8 and 0 MiB.
        for (uint64_t left = n; left > 0;) {
          if (limits_hit(opts, trap_kind, trap)) goto do_trap;
          const uint64_t len = std::min(kBulkSlice, left);
          left -= len;
          std::memmove(mem + d + left, mem + s + left, len);
        }
      }
    } else if (n) {
      std::memmove(mem + d, mem + s, n);
    }
    ++pc;
    NEXT();
  }
  L_MemoryFill: {
    uint64_t n = static_cast<uint32_t>(tos);
    // Only the low byte of the fill value is used: 0x1FF fills with 0xFF.
    uint8_t v = static_cast<uint8_t>(sp[-1]);
    uint64_t d = static_cast<uint32_t>(sp[-2]);
    sp -= 3;
    tos = sp[0];
    if (d + n > mem_size) TRAP("out of bounds memory access");
    if (limited && n > kBulkSlice) {
      // The range was checked as a whole above, so the one thing that can end this loop early is a
      // limit, and then the slices already filled stay filled.
      for (uint64_t done = 0; done < n; done += kBulkSlice) {
        if (limits_hit(opts, trap_kind, trap)) goto do_trap;
        std::memset(mem + d + done, v, std::min(kBulkSlice, n - done));
      }
    } else if (n) {
      std::memset(mem + d, v, n);
    }
    ++pc;
    NEXT();
  }
  L_TableInit: {
    uint64_t n = static_cast<uint32_t>(tos);
    uint64_t s = static_cast<uint32_t>(sp[-1]);
    uint64_t d = static_cast<uint32_t>(sp[-2]);
    sp -= 3;
    tos = sp[0];
    const std::vector<uint64_t>& seg = inst->elem_values[pc->a];
    // Segment items may be functions of this instance, so the table must be made to hold the
    // instance before they are copied in.
    if (!inst->table_settled[pc->b]) settle_table(*inst, pc->b);
    Table* t = inst->table_ptrs[pc->b];
    // A dropped or already applied segment has size 0, so a nonzero length traps here. The test
    // covers both ranges before the first entry is stored.
    if (s + n > seg.size() || d + n > t->size()) TRAP("out of bounds table access");
    for (uint64_t i = 0; i < n; ++i) t->raw()[d + i] = seg[s + i];
    ++pc;
    NEXT();
  }
  L_ElemDrop:
    inst->elem_values[pc->a].clear();
    // clear alone would keep the vector's capacity; shrink_to_fit asks for the memory back.
    inst->elem_values[pc->a].shrink_to_fit();
    ++pc;
    NEXT();
  L_TableCopy: {
    uint64_t n = static_cast<uint32_t>(tos);
    uint64_t s = static_cast<uint32_t>(sp[-1]);
    uint64_t d = static_cast<uint32_t>(sp[-2]);
    sp -= 3;
    tos = sp[0];
    // Only the destination is settled, as the source is not written. a names the destination table
    // and b the source.
    if (!inst->table_settled[pc->a]) settle_table(*inst, pc->a);
    Table* dt = inst->table_ptrs[pc->a];
    Table* st = inst->table_ptrs[pc->b];
    if (s + n > st->size() || d + n > dt->size()) TRAP("out of bounds table access");
    // The two may be the same table with overlapping ranges, so memmove is needed. The entries are
    // plain 64-bit slots and can be moved as bytes.
    if (n) std::memmove(dt->raw().data() + d, st->raw().data() + s, n * sizeof(uint64_t));
    ++pc;
    NEXT();
  }
  L_TableGrow: {
    uint32_t n = static_cast<uint32_t>(tos);
    uint64_t init = sp[-1];
    --sp;
    // The new entries are filled with init, which may be one of this instance's functions, so
    // growing counts as a write and the table is settled first.
    if (!inst->table_settled[pc->a]) settle_table(*inst, pc->a);
    tos = grow_table(*inst->table_ptrs[pc->a], n, init);
    ++pc;
    NEXT();
  }
  L_TableSize:
    PUSH(inst->table_ptrs[pc->a]->size());
    ++pc;
    NEXT();
  L_TableFill: {
    uint64_t n = static_cast<uint32_t>(tos);
    uint64_t v = sp[-1];
    uint64_t i = static_cast<uint32_t>(sp[-2]);
    sp -= 3;
    tos = sp[0];
    if (!inst->table_settled[pc->a]) settle_table(*inst, pc->a);
    Table* t = inst->table_ptrs[pc->a];
    // The range is tested before the loop, so a fill that does not fit changes no entry.
    if (i + n > t->size()) TRAP("out of bounds table access");
    for (uint64_t k = 0; k < n; ++k) t->raw()[i + k] = v;
    ++pc;
    NEXT();
  }
  L_SimdOp:
    SPILL();
    // simd_exec works on the stack in memory and returns the new stack pointer. The top is spilled
    // for it and reloaded after.
    sp = simd_exec(pc, sp);
    RELOAD();
    // An operation with 13 in a is followed by a second word, which must be stepped over and not
    // dispatched.
    pc += pc->a == 13 ? 2 : 1;
    NEXT();
  L_SimdMem:
    SPILL();
    sp = simd_mem(pc, sp, mem, mem_size);
    // A null stack pointer is how simd_mem reports an access outside memory. It must be tested
    // before RELOAD, which would read through it.
    if (!sp) TRAP("out of bounds memory access");
    RELOAD();
    ++pc;
    NEXT();

  L_LocalGetLocalGet:
    // Same effect as two pushes: the old top and the first local go to memory, and the second
    // local becomes the new top.
    sp[0] = tos;
    sp[1] = fp[pc->a];
    tos = fp[pc->b];
    sp += 2;
    ++pc;
    NEXT();
  L_LocalCopy:
    fp[pc->b] = fp[pc->a];
    ++pc;
    NEXT();
  L_LocalSetConst:
    fp[pc->a] = pc->b;
    ++pc;
    NEXT();
// CMP_EXPR is expanded where the macro is used, so each redefinition of it below yields a new set
// of handlers. The budget check sits inside the taken path, so a loop's final, untaken test costs
// nothing.
#define CMP_JUMP(label, left, check)              \
  L_##label: {                                    \
    uint32_t a = static_cast<uint32_t>(left);     \
    uint32_t b = static_cast<uint32_t>(pc->b);    \
    if (CMP_EXPR) {                               \
      check;                                      \
      pc += static_cast<int32_t>(pc->a);          \
      NEXT();                                     \
    }                                             \
    ++pc;                                         \
    NEXT();                                       \
  }
#define CMP_BRANCH(name)                                     \
  CMP_JUMP(BrIf##name##I, POP_TOS(), (void)0)                \
  CMP_JUMP(BrIfLoop##name##I, POP_TOS(), CHECK_BUDGET())     \
  CMP_JUMP(BrIf##name##LI, fp[pc->b >> 32], (void)0)         \
  CMP_JUMP(BrIfLoop##name##LI, fp[pc->b >> 32], CHECK_BUDGET())
// a and b are read before pop runs, because popping overwrites tos. The pop happens whether or not
// the branch is taken.
#define CMP_JUMP_ON(label, left, right, pop, check) \
  L_##label: {                                    \
    uint32_t a = static_cast<uint32_t>(left);     \
    uint32_t b = static_cast<uint32_t>(right);    \
    pop;                                          \
    if (CMP_EXPR) {                               \
      check;                                      \
      pc += static_cast<int32_t>(pc->a);          \
      NEXT();                                     \
    }                                             \
    ++pc;                                         \
    NEXT();                                       \
  }
// Both operands are consumed: the slot under them, at sp[-2], becomes the new top and sp drops by
// two.
#define POP_TWO() (tos = sp[-2], sp -= 2)
// The operand sources are two stack slots (S), the stack top and a local (L), or two locals (LL).
// For LL the two indices fill the halves of b, left operand in the low one.
#define OPERAND_BRANCH(name)                                                                       \
  CMP_JUMP_ON(BrIf##name##S, sp[-1], tos, POP_TWO(), (void)0)                                      \
  CMP_JUMP_ON(BrIfLoop##name##S, sp[-1], tos, POP_TWO(), CHECK_BUDGET())                           \
  CMP_JUMP_ON(BrIf##name##L, tos, fp[pc->b], RELOAD(), (void)0)                                    \
  CMP_JUMP_ON(BrIfLoop##name##L, tos, fp[pc->b], RELOAD(), CHECK_BUDGET())                         \
  CMP_JUMP_ON(BrIf##name##LL, fp[static_cast<uint32_t>(pc->b)], fp[pc->b >> 32], (void)0, (void)0) \
  CMP_JUMP_ON(BrIfLoop##name##LL, fp[static_cast<uint32_t>(pc->b)], fp[pc->b >> 32], (void)0, CHECK_BUDGET())
// The counter's new value, stored zero-extended as every i32 local is.
#define STEP_BRANCH(name)                                                                          \
  L_BrIfLoop##name##Step: {                                                                        \
    uint64_t& counter = fp[(pc->b >> 32) & 0xFFFFu];                                               \
    uint32_t a = static_cast<uint32_t>(counter) +                                                  \
                 static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(pc->b >> 48)));   \
    counter = a;                                                                                   \
    uint32_t b = static_cast<uint32_t>(pc->b);                                                     \
    if (CMP_EXPR) {                                                                                \
      CHECK_BUDGET();                                                                              \
      pc += static_cast<int32_t>(pc->a);                                                           \
      NEXT();                                                                                      \
    }                                                                                              \
    ++pc;                                                                                          \
    NEXT();                                                                                        \
  }
// CMP_EXPR also serves the Step forms, whose b packs the limit in bits 0-31, the counter's local
// in 32-47 and a signed step in 48-63. With I32LtS, a counter of 9, step 1 and limit 10, the
// counter becomes 10 and the loop ends.
#define CMP_EXPR a == b
  CMP_BRANCH(I32Eq)
  STEP_BRANCH(I32Eq)
  OPERAND_BRANCH(I32Eq)
#undef CMP_EXPR
#define CMP_EXPR a != b
  CMP_BRANCH(I32Ne)
  STEP_BRANCH(I32Ne)
  OPERAND_BRANCH(I32Ne)
#undef CMP_EXPR
#define CMP_EXPR static_cast<int32_t>(a) < static_cast<int32_t>(b)
  CMP_BRANCH(I32LtS)
  STEP_BRANCH(I32LtS)
  OPERAND_BRANCH(I32LtS)
#undef CMP_EXPR
#define CMP_EXPR a < b
  CMP_BRANCH(I32LtU)
  STEP_BRANCH(I32LtU)
  OPERAND_BRANCH(I32LtU)
#undef CMP_EXPR
#define CMP_EXPR static_cast<int32_t>(a) > static_cast<int32_t>(b)
  CMP_BRANCH(I32GtS)
  STEP_BRANCH(I32GtS)
  OPERAND_BRANCH(I32GtS)
#undef CMP_EXPR
#define CMP_EXPR a > b
  CMP_BRANCH(I32GtU)
  STEP_BRANCH(I32GtU)
  OPERAND_BRANCH(I32GtU)
#undef CMP_EXPR
#define CMP_EXPR static_cast<int32_t>(a) <= static_cast<int32_t>(b)
  CMP_BRANCH(I32LeS)
  STEP_BRANCH(I32LeS)
  OPERAND_BRANCH(I32LeS)
#undef CMP_EXPR
#define CMP_EXPR a <= b
  CMP_BRANCH(I32LeU)
  STEP_BRANCH(I32LeU)
  OPERAND_BRANCH(I32LeU)
#undef CMP_EXPR
#define CMP_EXPR static_cast<int32_t>(a) >= static_cast<int32_t>(b)
  CMP_BRANCH(I32GeS)
  STEP_BRANCH(I32GeS)
  OPERAND_BRANCH(I32GeS)
#undef CMP_EXPR
#define CMP_EXPR a >= b
  CMP_BRANCH(I32GeU)
  STEP_BRANCH(I32GeU)
  OPERAND_BRANCH(I32GeU)
#undef CMP_EXPR
  L_BrIfLocal:
    // Tests a local in place, so the stack is unchanged. Only the low 32 bits decide, as the
    // condition is an i32.
    if (static_cast<uint32_t>(fp[pc->b])) {
      pc += static_cast<int32_t>(pc->a);
      NEXT();
    }
    ++pc;
    NEXT();
  L_BrIfLoopLocal:
    if (static_cast<uint32_t>(fp[pc->b])) {
      CHECK_BUDGET();
      pc += static_cast<int32_t>(pc->a);
      NEXT();
    }
    ++pc;
    NEXT();
  L_BrIfEqzLocal:
    if (!static_cast<uint32_t>(fp[pc->b])) {
      pc += static_cast<int32_t>(pc->a);
      NEXT();
    }
    ++pc;
    NEXT();
  L_BrIfEqzLoopLocal:
    if (!static_cast<uint32_t>(fp[pc->b])) {
      CHECK_BUDGET();
      pc += static_cast<int32_t>(pc->a);
      NEXT();
    }
    ++pc;
    NEXT();
  L_I32LoadLS: {
    // a names the address local; b holds the offset in its low half and the destination local in
    // its high half. The loaded value bypasses the stack.
    uint64_t ea = static_cast<uint64_t>(static_cast<uint32_t>(fp[pc->a])) + static_cast<uint32_t>(pc->b);
    if (ea + 4 > mem_size) TRAP("out of bounds memory access");
    uint32_t v;
    std::memcpy(&v, mem + ea, 4);
    // Stored after the bounds check, so a trapping load leaves the local as it was.
    fp[pc->b >> 32] = v;
    ++pc;
    NEXT();
  }
  L_BrIfEqz:
    // The condition is popped before the jump to L_Br, which may then move values and expects the
    // stack without it.
    if (!static_cast<uint32_t>(POP_TOS())) goto L_Br;
    ++pc;
    NEXT();
  L_BrIfEqzLoop:
    if (!static_cast<uint32_t>(POP_TOS())) goto L_BrLoop;
    ++pc;
    NEXT();
  L_BrIfTee: {
    // The local is written on both paths, as the tee comes before the branch decision. a is the
    // jump distance here, so the local's index is in b.
    fp[pc->b] = tos;
    uint32_t c = static_cast<uint32_t>(tos);
    RELOAD();
    if (c) {
      pc += static_cast<int32_t>(pc->a);
      NEXT();
    }
    ++pc;
    NEXT();
  }
  L_BrIfEqzTee: {
    fp[pc->b] = tos;
    uint32_t c = static_cast<uint32_t>(tos);
    RELOAD();
    if (!c) {
      pc += static_cast<int32_t>(pc->a);
      NEXT();
    }
    ++pc;
    NEXT();
  }
  L_I32SubT:
    // The left operand is the slot below the top. The difference stays in tos and is also stored
    // in the local, like a subtraction followed by local.tee.
    tos = static_cast<uint32_t>(static_cast<uint32_t>(*--sp) - static_cast<uint32_t>(tos));
    fp[pc->a] = tos;
    ++pc;
    NEXT();
  L_I32AddLT:
    tos = static_cast<uint32_t>(static_cast<uint32_t>(tos) + static_cast<uint32_t>(fp[pc->a]));
    // a is the local that is added and b the one that receives the sum; the sum also stays on the
    // stack.
    fp[pc->b] = tos;
    ++pc;
    NEXT();

// Fused binary operations: right operand immediate (I) or a local (L), or
// both operands locals (LL).
#define FUSED(name, T, get, put, expr)         \
  L_##name##I: {                               \
    T a = get(tos);                            \
    T b = get(pc->b);                          \
    tos = put(expr);                           \
    ++pc;                                      \
    NEXT();                                    \
  }                                            \
  L_##name##L: {                               \
    T a = get(tos);                            \
    T b = get(fp[pc->a]);                      \
    tos = put(expr);                           \
    ++pc;                                      \
    NEXT();                                    \
  }                                            \
  L_##name##LL: {                              \
    T a = get(fp[pc->a]);                      \
    T b = get(fp[pc->b]);                      \
    PUSH(put(expr));                           \
    ++pc;                                      \
    NEXT();                                    \
  }                                            \
  L_##name##LI: {                              \
    T a = get(fp[pc->a]);                      \
    T b = get(pc->b);                          \
    PUSH(put(expr));                           \
    ++pc;                                      \
    NEXT();                                    \
  }
// Adds to the FUSED forms those that store into a local (LLS, LIS), where the upper half of b is
// the destination and the lower half the right operand. The COMBINE forms join the result with the
// stack top by a second operation.
#define FUSED32(name, expr)                                          \
  FUSED(name, uint32_t, GET32, PUT32, expr)                          \
  L_##name##LLS: {                                                   \
    uint32_t a = static_cast<uint32_t>(fp[pc->a]);                   \
    uint32_t b = static_cast<uint32_t>(fp[static_cast<uint32_t>(pc->b)]); \
    fp[pc->b >> 32] = PUT32(expr);                                   \
    ++pc;                                                            \
    NEXT();                                                          \
  }                                                                  \
  L_##name##LIS: {                                                   \
    uint32_t a = static_cast<uint32_t>(fp[pc->a]);                   \
    uint32_t b = static_cast<uint32_t>(pc->b);                       \
    fp[pc->b >> 32] = PUT32(expr);                                   \
    ++pc;                                                            \
    NEXT();                                                          \
  }                                                                  \
  COMBINE(name, LIAdd, pc->b, +, expr)                               \
  COMBINE(name, LIXor, pc->b, ^, expr)                               \
  COMBINE(name, LIAnd, pc->b, &, expr)                               \
  COMBINE(name, LIOr, pc->b, |, expr)                                \
  COMBINE(name, LLAdd, fp[pc->b], +, expr)                           \
  COMBINE(name, LLXor, fp[pc->b], ^, expr)                           \
  COMBINE(name, LLAnd, fp[pc->b], &, expr)                           \
  COMBINE(name, LLOr, fp[pc->b], |, expr)
// The inner result v becomes the right operand of op2 and replaces the top, so the stack height is
// unchanged. For I32Shl with LIAdd, a top of 100, a local of 3 and an immediate of 2 give 100 + 12
// = 112.
#define COMBINE(name, form, right, op2, expr)                        \
  L_##name##form: {                                                  \
    uint32_t a = static_cast<uint32_t>(fp[pc->a]);                   \
    uint32_t b = static_cast<uint32_t>(right);                       \
    uint32_t v = static_cast<uint32_t>(expr);                        \
    tos = PUT32(static_cast<uint32_t>(tos) op2 v);                   \
    ++pc;                                                            \
    NEXT();                                                          \
  }
// Cuts the operand to 32 bits. This is also what lets the same macro read an immediate from b when
// other fields fill its upper half.
#define GET32(x) static_cast<uint32_t>(x)
// Results go back zero-extended. A wrapped subtraction such as 1 - 2 is stored as
// 0x00000000FFFFFFFF, and comparisons as 0 or 1.
#define PUT32(x) static_cast<uint64_t>(static_cast<uint32_t>(x))
#define GET64(x) static_cast<uint64_t>(x)
#define PUT64(x) static_cast<uint64_t>(x)
// Operands arrive as unsigned values; the signed comparisons and right shifts convert them back
// through this.
#define S32(x) static_cast<int32_t>(x)
#define S64(x) static_cast<int64_t>(x)
  // Each line yields the plain fused forms, the two storing forms and the eight combined ones. The
  // expression sees its operands as a and b, left and right, which matters for subtraction, shifts
  // and ordering.
  FUSED32(I32Add, a + b)
  FUSED32(I32Sub, a - b)
  FUSED32(I32Mul, a * b)
  FUSED32(I32And, a & b)
  FUSED32(I32Or, a | b)
  FUSED32(I32Xor, a ^ b)
  FUSED32(I32Shl, a << (b & 31))
  FUSED32(I32ShrS, S32(a) >> (b & 31))
  FUSED32(I32ShrU, a >> (b & 31))
  FUSED32(I32Rotl, std::rotl(a, static_cast<int>(b & 31)))
  FUSED32(I32Rotr, std::rotr(a, static_cast<int>(b & 31)))
  FUSED32(I32Eq, a == b)
  FUSED32(I32Ne, a != b)
  FUSED32(I32LtS, S32(a) < S32(b))
  FUSED32(I32LtU, a < b)
  FUSED32(I32GtS, S32(a) > S32(b))
  FUSED32(I32GtU, a > b)
  FUSED32(I32LeS, S32(a) <= S32(b))
  FUSED32(I32LeU, a <= b)
  FUSED32(I32GeS, S32(a) >= S32(b))
  FUSED32(I32GeU, a >= b)
  FUSED(I64Add, uint64_t, GET64, PUT64, a + b)
  FUSED(I64Sub, uint64_t, GET64, PUT64, a - b)
  FUSED(I64Mul, uint64_t, GET64, PUT64, a * b)
  FUSED(I64And, uint64_t, GET64, PUT64, a & b)
  FUSED(I64Or, uint64_t, GET64, PUT64, a | b)
  FUSED(I64Xor, uint64_t, GET64, PUT64, a ^ b)
  FUSED(I64Shl, uint64_t, GET64, PUT64, a << (b & 63))
  FUSED(I64ShrS, uint64_t, GET64, PUT64, static_cast<uint64_t>(S64(a) >> (b & 63)))
  FUSED(I64ShrU, uint64_t, GET64, PUT64, a >> (b & 63))
  FUSED(I64Rotl, uint64_t, GET64, PUT64, std::rotl(a, static_cast<int>(b & 63)))
  FUSED(I64Rotr, uint64_t, GET64, PUT64, std::rotr(a, static_cast<int>(b & 63)))
  FUSED(I64Eq, uint64_t, GET64, PUT64, a == b ? 1 : 0)
  FUSED(I64Ne, uint64_t, GET64, PUT64, a != b ? 1 : 0)
  FUSED(I64LtS, uint64_t, GET64, PUT64, S64(a) < S64(b) ? 1 : 0)
  FUSED(I64LtU, uint64_t, GET64, PUT64, a < b ? 1 : 0)
  FUSED(I64GtS, uint64_t, GET64, PUT64, S64(a) > S64(b) ? 1 : 0)
  FUSED(I64GtU, uint64_t, GET64, PUT64, a > b ? 1 : 0)
  FUSED(I64LeS, uint64_t, GET64, PUT64, S64(a) <= S64(b) ? 1 : 0)
  FUSED(I64LeU, uint64_t, GET64, PUT64, a <= b ? 1 : 0)
  FUSED(I64GeS, uint64_t, GET64, PUT64, S64(a) >= S64(b) ? 1 : 0)
  FUSED(I64GeU, uint64_t, GET64, PUT64, a >= b ? 1 : 0)
  FUSED(F64Add, double, f64_of, of_f64, a + b)
  FUSED(F64Sub, double, f64_of, of_f64, a - b)
  FUSED(F64Mul, double, f64_of, of_f64, a * b)
  FUSED(F32Add, float, f32_of, of_f32, a + b)
  FUSED(F32Sub, float, f32_of, of_f32, a - b)
  FUSED(F32Mul, float, f32_of, of_f32, a * b)
  FUSED(F64Eq, double, f64_of, PUT64, a == b ? 1 : 0)
  FUSED(F64Ne, double, f64_of, PUT64, a != b ? 1 : 0)
  FUSED(F64Lt, double, f64_of, PUT64, a < b ? 1 : 0)
  FUSED(F64Gt, double, f64_of, PUT64, a > b ? 1 : 0)
  FUSED(F64Le, double, f64_of, PUT64, a <= b ? 1 : 0)
  FUSED(F64Ge, double, f64_of, PUT64, a >= b ? 1 : 0)
#undef FUSED
#undef FUSED32
#undef COMBINE
#undef GET32
#undef PUT32
#undef GET64
#undef PUT64
#undef S32
#undef S64

#define LOAD_LOCAL(name, T, n, conv)                                                \
  L_##name##L: {                                                                    \
    uint64_t ea = static_cast<uint64_t>(static_cast<uint32_t>(fp[pc->a])) + pc->b; \
    if (ea + (n) > mem_size) TRAP("out of bounds memory access");                  \
    T v;                                                                            \
    std::memcpy(&v, mem + ea, n);                                                   \
    PUSH(conv);                                                                     \
    ++pc;                                                                           \
    NEXT();                                                                         \
  }                                                                                 \
  L_##name##LI: {                                                                   \
    uint64_t ea = static_cast<uint64_t>(static_cast<uint32_t>(fp[pc->a] + pc->b)) + (pc->b >> 32); \
    if (ea + (n) > mem_size) TRAP("out of bounds memory access");                  \
    T v;                                                                            \
    std::memcpy(&v, mem + ea, n);                                                   \
    PUSH(conv);                                                                     \
    ++pc;                                                                           \
    NEXT();                                                                         \
  }
  LOAD_LOCAL(I32Load, uint32_t, 4, static_cast<uint64_t>(v))
  LOAD_LOCAL(I64Load, uint64_t, 8, v)
  LOAD_LOCAL(I32Load8S, int8_t, 1, static_cast<uint32_t>(static_cast<int32_t>(v)))
  LOAD_LOCAL(I32Load8U, uint8_t, 1, static_cast<uint64_t>(v))
  LOAD_LOCAL(I32Load16S, int16_t, 2, static_cast<uint32_t>(static_cast<int32_t>(v)))
  LOAD_LOCAL(I32Load16U, uint16_t, 2, static_cast<uint64_t>(v))
#undef LOAD_LOCAL

// A binary operation on two loads, each from a local plus an immediate.
#define LOAD_PAIR(name, load, T, n, conv, OT, get, put, expr)                       \
  L_##name##Of##load: {                                                             \
    uint64_t ea1 = static_cast<uint32_t>(fp[pc->a & 0xFFFFu] + pc->b);              \
    uint64_t ea2 = static_cast<uint32_t>(fp[pc->a >> 16] + (pc->b >> 32));          \
    if (ea1 + (n) > mem_size || ea2 + (n) > mem_size) TRAP("out of bounds memory access"); \
    T v1, v2;                                                                       \
    std::memcpy(&v1, mem + ea1, n);                                                 \
    std::memcpy(&v2, mem + ea2, n);                                                 \
    OT a = get(conv(v1));                                                           \
    OT b = get(conv(v2));                                                           \
    PUSH(put(expr));                                                                \
    ++pc;                                                                           \
    NEXT();                                                                         \
  }
#define ZX(v) static_cast<uint64_t>(v)
#define SX16(v) static_cast<uint64_t>(static_cast<uint32_t>(static_cast<int32_t>(v)))
#define U32(x) static_cast<uint32_t>(x)
#define U64(x) static_cast<uint64_t>(x)
  LOAD_PAIR(F64Add, I64Load, uint64_t, 8, ZX, double, f64_of, of_f64, a + b)
  LOAD_PAIR(F64Sub, I64Load, uint64_t, 8, ZX, double, f64_of, of_f64, a - b)
  LOAD_PAIR(F64Mul, I64Load, uint64_t, 8, ZX, double, f64_of, of_f64, a * b)
  LOAD_PAIR(F32Add, I32Load, uint32_t, 4, ZX, float, f32_of, of_f32, a + b)
  LOAD_PAIR(F32Sub, I32Load, uint32_t, 4, ZX, float, f32_of, of_f32, a - b)
  LOAD_PAIR(F32Mul, I32Load, uint32_t, 4, ZX, float, f32_of, of_f32, a * b)
  LOAD_PAIR(I32Add, I32Load, uint32_t, 4, ZX, uint32_t, U32, U64, a + b)
  LOAD_PAIR(I32Sub, I32Load, uint32_t, 4, ZX, uint32_t, U32, U64, a - b)
  LOAD_PAIR(I32Mul, I32Load, uint32_t, 4, ZX, uint32_t, U32, U64, a * b)
  LOAD_PAIR(I64Add, I64Load, uint64_t, 8, ZX, uint64_t, U64, U64, a + b)
  LOAD_PAIR(I64Sub, I64Load, uint64_t, 8, ZX, uint64_t, U64, U64, a - b)
  LOAD_PAIR(I64Mul, I64Load, uint64_t, 8, ZX, uint64_t, U64, U64, a * b)
  LOAD_PAIR(I32Mul, I32Load16S, int16_t, 2, SX16, uint32_t, U32, U64, a * b)
  LOAD_PAIR(I32Add, I32Load8U, uint8_t, 1, ZX, uint32_t, U32, U64, a + b)
#undef LOAD_PAIR
#undef ZX
#undef SX16
#undef U32
#undef U64

#define STORE_LOCALS(name, T, n)                                                        \
  L_##name##LL: {                                                                       \
    uint64_t ea = static_cast<uint64_t>(static_cast<uint32_t>(fp[pc->a])) + static_cast<uint32_t>(pc->b); \
    if (ea + (n) > mem_size) TRAP("out of bounds memory access");                      \
    T v = static_cast<T>(fp[pc->b >> 32]);                                              \
    std::memcpy(mem + ea, &v, n);                                                       \
    ++pc;                                                                               \
    NEXT();                                                                             \
  }
  STORE_LOCALS(I32Store, uint32_t, 4)
  STORE_LOCALS(I64Store, uint64_t, 8)
  STORE_LOCALS(I32Store8, uint8_t, 1)
#undef STORE_LOCALS
  L_I32StoreLL2: {
    // Two stores in one instruction. a holds the first address local and value local, 16 bits
    // each. b holds, from the low end, the first offset, the second address local, the second
    // value local and the second offset.
    uint64_t ea = static_cast<uint64_t>(static_cast<uint32_t>(fp[pc->a & 0xFFFFu])) + (pc->b & 0xFFFFu);
    if (ea + 4 > mem_size) TRAP("out of bounds memory access");
    uint32_t v = static_cast<uint32_t>(fp[pc->a >> 16]);
    std::memcpy(mem + ea, &v, 4);
    ea = static_cast<uint64_t>(static_cast<uint32_t>(fp[(pc->b >> 16) & 0xFFFFu])) + (pc->b >> 48);
    // The second bound is tested after the first store has been made, so a trap here leaves that
    // store in memory, just as two separate instructions would.
    if (ea + 4 > mem_size) TRAP("out of bounds memory access");
    v = static_cast<uint32_t>(fp[(pc->b >> 32) & 0xFFFFu]);
    std::memcpy(mem + ea, &v, 4);
    ++pc;
    NEXT();
  }
// A load and a store joined. a names the source address local in its upper half and the target's
// in its lower; b holds the source offset low and the target offset high. Going through v makes
// overlapping ranges come out right.
#define COPY_LOCALS(name, T, n)                                                                        \
  L_##name: {                                                                                          \
    uint64_t from = static_cast<uint64_t>(static_cast<uint32_t>(fp[pc->a >> 16])) + static_cast<uint32_t>(pc->b); \
    if (from + (n) > mem_size) TRAP("out of bounds memory access");                                    \
    uint64_t to = static_cast<uint64_t>(static_cast<uint32_t>(fp[pc->a & 0xFFFFu])) + (pc->b >> 32);   \
    if (to + (n) > mem_size) TRAP("out of bounds memory access");                                      \
    T v;                                                                                               \
    std::memcpy(&v, mem + from, n);                                                                    \
    std::memcpy(mem + to, &v, n);                                                                      \
    ++pc;                                                                                              \
    NEXT();                                                                                            \
  }
  // The source is checked before the target, in the order of a load followed by a store. The Step
  // forms below also advance both address locals by the width, wrapping at 32 bits.
  COPY_LOCALS(I32CopyLL, uint32_t, 4)
  COPY_LOCALS(I64CopyLL, uint64_t, 8)
#undef COPY_LOCALS
#define COPY_LOCALS_STEP(name, T, n)                                                                   \
  L_##name: {                                                                                          \
    uint64_t& from_local = fp[pc->a >> 16];                                                            \
    uint64_t& to_local = fp[pc->a & 0xFFFFu];                                                          \
    uint64_t from = static_cast<uint64_t>(static_cast<uint32_t>(from_local)) + static_cast<uint32_t>(pc->b); \
    if (from + (n) > mem_size) TRAP("out of bounds memory access");                                    \
    uint64_t to = static_cast<uint64_t>(static_cast<uint32_t>(to_local)) + (pc->b >> 32);              \
    if (to + (n) > mem_size) TRAP("out of bounds memory access");                                      \
    T v;                                                                                               \
    std::memcpy(&v, mem + from, n);                                                                    \
    std::memcpy(mem + to, &v, n);                                                                      \
    from_local = static_cast<uint32_t>(static_cast<uint32_t>(from_local) + (n));                       \
    to_local = static_cast<uint32_t>(static_cast<uint32_t>(to_local) + (n));                           \
    ++pc;                                                                                              \
    NEXT();                                                                                            \
  }
  COPY_LOCALS_STEP(I32CopyLLStep, uint32_t, 4)
  COPY_LOCALS_STEP(I64CopyLLStep, uint64_t, 8)
#undef COPY_LOCALS_STEP
  L_I32AddLIS2:
    // Adds a signed 16-bit number from the low end of b: 0xFFFF is widened to -1, so a local of 5
    // gives 4. The lower half of a is the source local and the upper half the destination.
    fp[pc->a >> 16] = static_cast<uint32_t>(static_cast<uint32_t>(fp[pc->a & 0xFFFFu]) +
                                            static_cast<uint32_t>(static_cast<int16_t>(pc->b)));
    // Runs after the first result is stored, so the second addition may read the local just
    // written. Swapping the two would change that case.
    fp[(pc->b >> 32) & 0xFFFFu] = static_cast<uint32_t>(static_cast<uint32_t>(fp[(pc->b >> 16) & 0xFFFFu]) +
                                                        static_cast<uint32_t>(static_cast<int16_t>(pc->b >> 48)));
    ++pc;
    NEXT();
  L_I32ShlIAdd: {
    // The shift takes its count from b and the shifted value is added to the slot below: with 1000
    // below a top of 5 and a count of 2, the result is 1020.
    uint32_t v = static_cast<uint32_t>(tos) << (pc->b & 31);
    tos = static_cast<uint32_t>(static_cast<uint32_t>(*--sp) + v);
    ++pc;
    NEXT();
  }
  L_LocalCopy2:
    // The copies happen in order, so the second reads what the first wrote if its source is the
    // first one's destination. Sources are the halves of a, destinations the halves of b.
    fp[static_cast<uint32_t>(pc->b)] = fp[pc->a & 0xFFFFu];
    fp[pc->b >> 32] = fp[pc->a >> 16];
    ++pc;
    NEXT();
  L_LocalCopy3:
    // The third source no longer fits in a, so b holds two destinations, then the third source and
    // its destination, 16 bits each. The copies run in sequence, as in the two-local form.
    fp[pc->b & 0xFFFFu] = fp[pc->a & 0xFFFFu];
    fp[(pc->b >> 16) & 0xFFFFu] = fp[pc->a >> 16];
    fp[pc->b >> 48] = fp[(pc->b >> 32) & 0xFFFFu];
    ++pc;
    NEXT();
  L_LocalCopy4:
    // Eight indices are packed at 10 bits each, which limits them to locals 0 to 1023. Three
    // sources are in a; b starts with the fourth source and continues with the four destinations.
    fp[(pc->b >> 10) & 0x3FFu] = fp[pc->a & 0x3FFu];
    fp[(pc->b >> 20) & 0x3FFu] = fp[(pc->a >> 10) & 0x3FFu];
    fp[(pc->b >> 30) & 0x3FFu] = fp[(pc->a >> 20) & 0x3FFu];
    fp[(pc->b >> 40) & 0x3FFu] = fp[pc->b & 0x3FFu];
    ++pc;
    NEXT();
  L_I32LoadC: {
    // b is the whole address, offset included, so neither the stack nor a local is read to find
    // it. The bound is still tested at run time, against the present memory size.
    if (pc->b + 4 > mem_size) TRAP("out of bounds memory access");
    uint32_t v;
    std::memcpy(&v, mem + pc->b, 4);
    PUSH(v);
    ++pc;
    NEXT();
  }
  L_I64LoadC: {
    if (pc->b + 8 > mem_size) TRAP("out of bounds memory access");
    uint64_t v;
    std::memcpy(&v, mem + pc->b, 8);
    PUSH(v);
    ++pc;
    NEXT();
  }
  L_F64AddAdd: {
    // The two upper slots are added first, as two separate additions would do it. Float addition
    // depends on the order: with 1e308, 1e308 and -1e308 this gives 1e308, while starting from the
    // bottom would overflow to infinity.
    double r = f64_of(sp[-1]) + f64_of(tos);
    tos = of_f64(f64_of(sp[-2]) + r);
    sp -= 2;
    ++pc;
    NEXT();
  }
  L_I32AddAdd: {
    uint32_t r = static_cast<uint32_t>(sp[-1]) + static_cast<uint32_t>(tos);
    tos = static_cast<uint32_t>(static_cast<uint32_t>(sp[-2]) + r);
    sp -= 2;
    ++pc;
    NEXT();
  }
  L_F64AddS:
    // The sum goes to the local and both operands leave the stack, so the new top is the slot that
    // was under them.
    fp[pc->a] = of_f64(f64_of(sp[-1]) + f64_of(tos));
    sp -= 2;
    tos = sp[0];
    ++pc;
    NEXT();
  L_F64AddAddAddS:
    // The brackets keep the order of three stacked additions, innermost at the top of the stack.
    // Regrouping them could change the rounding.
    fp[pc->a] = of_f64(f64_of(sp[-3]) + (f64_of(sp[-2]) + (f64_of(sp[-1]) + f64_of(tos))));
    sp -= 4;
    tos = sp[0];
    ++pc;
    NEXT();
  L_I32AndNotLL:
    // Bits set in the first local and clear in the second: 14 and 6 give 8.
    PUSH(static_cast<uint32_t>(static_cast<uint32_t>(fp[pc->a]) & ~static_cast<uint32_t>(fp[pc->b])));
    ++pc;
    NEXT();
  L_I32AndNotLLAdd:
    // The and-not of the two locals is added to the stack top in place, with no push of its own.
    tos = static_cast<uint32_t>(static_cast<uint32_t>(tos) +
                                (static_cast<uint32_t>(fp[pc->a]) & ~static_cast<uint32_t>(fp[pc->b])));
    ++pc;
    NEXT();
  L_I32AddAddAddS:
    // Integer addition wraps and can be done in any order, so unlike the float form this needs no
    // brackets.
    fp[pc->a] = static_cast<uint32_t>(static_cast<uint32_t>(sp[-3]) + static_cast<uint32_t>(sp[-2]) +
                                      static_cast<uint32_t>(sp[-1]) + static_cast<uint32_t>(tos));
    sp -= 4;
    tos = sp[0];
    ++pc;
    NEXT();
  L_I32AddLS:
    // a is the local that is added and b the destination. The stack top is consumed, where the T
    // form keeps the sum on the stack.
    fp[pc->b] = static_cast<uint32_t>(static_cast<uint32_t>(tos) + static_cast<uint32_t>(fp[pc->a]));
    RELOAD();
    ++pc;
    NEXT();
  L_I32StoreL: {
    // The stack holds the address alone, as the value comes from a local, so one reload is enough
    // to pop the operand.
    uint64_t ea = static_cast<uint64_t>(static_cast<uint32_t>(tos)) + pc->b;
    if (ea + 4 > mem_size) TRAP("out of bounds memory access");
    uint32_t v = static_cast<uint32_t>(fp[pc->a]);
    std::memcpy(mem + ea, &v, 4);
    RELOAD();
    ++pc;
    NEXT();
  }
  L_I32StoreLC: {
    // Both operands are in the instruction, a constant address in b and a value local in a, so the
    // stack is not touched.
    if (pc->b + 4 > mem_size) TRAP("out of bounds memory access");
    uint32_t v = static_cast<uint32_t>(fp[pc->a]);
    std::memcpy(mem + pc->b, &v, 4);
    ++pc;
    NEXT();
  }
  L_I32LoadS: {
    uint64_t ea = static_cast<uint64_t>(static_cast<uint32_t>(tos)) + pc->b;
    if (ea + 4 > mem_size) TRAP("out of bounds memory access");
    uint32_t v;
    std::memcpy(&v, mem + ea, 4);
    // b is taken up by the offset, so the destination local is named by a. RELOAD then pops the
    // address.
    fp[pc->a] = v;
    RELOAD();
    ++pc;
    NEXT();
  }
// Base plus shifted index wraps at 32 bits, as the guest's own i32 arithmetic would, and the
// offset is then added in 64 bits. With base 1000, index 5, shift 2 and offset 8 the address is
// 1028.
#define LOAD_SHL_ADD(name, T, n)                                                                   \
  L_##name: {                                                                                      \
    uint32_t addr = static_cast<uint32_t>(sp[-1]) + (static_cast<uint32_t>(tos) << (pc->b >> 32));  \
    uint64_t ea = static_cast<uint64_t>(addr) + static_cast<uint32_t>(pc->b);                      \
    if (ea + (n) > mem_size) TRAP("out of bounds memory access");                                  \
    T v;                                                                                           \
    std::memcpy(&v, mem + ea, n);                                                                  \
    --sp;                                                                                          \
    tos = v;                                                                                       \
    ++pc;                                                                                          \
    NEXT();                                                                                        \
  }
  LOAD_SHL_ADD(I32LoadShlAdd, uint32_t, 4)
  LOAD_SHL_ADD(I64LoadShlAdd, uint64_t, 8)
#undef LOAD_SHL_ADD
  L_I32AddS:
    // The i32 counterpart of the float form above: store the sum in the local, remove both
    // operands, and bring the slot under them into tos.
    fp[pc->a] = static_cast<uint32_t>(static_cast<uint32_t>(sp[-1]) + static_cast<uint32_t>(tos));
    sp -= 2;
    tos = sp[0];
    ++pc;
    NEXT();
// The loaded value goes to a local and onto the stack. b's lower half is the offset and its upper
// half the destination; if that is also the address local, the address has been read by then.
#define LOAD_TEE(name, T, n)                                                                              \
  L_##name: {                                                                                             \
    uint64_t ea = static_cast<uint64_t>(static_cast<uint32_t>(fp[pc->a])) + static_cast<uint32_t>(pc->b); \
    if (ea + (n) > mem_size) TRAP("out of bounds memory access");                                        \
    T v;                                                                                                  \
    std::memcpy(&v, mem + ea, n);                                                                         \
    fp[pc->b >> 32] = v;                                                                                  \
    PUSH(v);                                                                                              \
    ++pc;                                                                                                 \
    NEXT();                                                                                               \
  }
  LOAD_TEE(I32LoadLT, uint32_t, 4)
  LOAD_TEE(I64LoadLT, uint64_t, 8)
#undef LOAD_TEE
  L_I32LoadCT: {
    // A constant address fills b, which leaves a for the destination local. The value is both
    // stored there and pushed.
    if (pc->b + 4 > mem_size) TRAP("out of bounds memory access");
    uint32_t v;
    std::memcpy(&v, mem + pc->b, 4);
    fp[pc->a] = v;
    PUSH(v);
    ++pc;
    NEXT();
  }
// Adds a value from memory to the stack top in place. In the LI form the local plus immediate
// wraps at 32 bits before the offset is added: a local of 0xFFFFFFFF, immediate 5 and offset 8
// give address 12.
#define ADD_MEM(name, T, n, add)                                                                          \
  L_##name##L: {                                                                                          \
    uint64_t ea = static_cast<uint64_t>(static_cast<uint32_t>(fp[pc->a])) + pc->b;                       \
    if (ea + (n) > mem_size) TRAP("out of bounds memory access");                                        \
    T v;                                                                                                  \
    std::memcpy(&v, mem + ea, n);                                                                         \
    tos = add(tos, v);                                                                                    \
    ++pc;                                                                                                 \
    NEXT();                                                                                               \
  }                                                                                                       \
  L_##name##LI: {                                                                                         \
    uint64_t ea = static_cast<uint64_t>(static_cast<uint32_t>(fp[pc->a] + pc->b)) + (pc->b >> 32);       \
    if (ea + (n) > mem_size) TRAP("out of bounds memory access");                                        \
    T v;                                                                                                  \
    std::memcpy(&v, mem + ea, n);                                                                         \
    tos = add(tos, v);                                                                                    \
    ++pc;                                                                                                 \
    NEXT();                                                                                               \
  }
// The order of operands is stack top, then memory. ADDF64 takes the raw 64 bits that were loaded
// and turns them into a double itself.
#define ADD32(x, v) static_cast<uint32_t>(static_cast<uint32_t>(x) + (v))
#define ADDF64(x, v) of_f64(f64_of(x) + f64_of(v))
  ADD_MEM(I32AddMem, uint32_t, 4, ADD32)
  ADD_MEM(F64AddMem, uint64_t, 8, ADDF64)
#undef ADD_MEM
#undef ADD32
#undef ADDF64
  L_I32LoadLIT: {
    // The address is local plus immediate, wrapped to 32 bits, with no further offset: the upper
    // half of b names the destination local instead. The cast to 32 bits also removes that index
    // from the sum.
    uint64_t ea = static_cast<uint32_t>(fp[pc->a] + pc->b);
    if (ea + 4 > mem_size) TRAP("out of bounds memory access");
    uint32_t v;
    std::memcpy(&v, mem + ea, 4);
    fp[pc->b >> 32] = v;
    PUSH(v);
    ++pc;
    NEXT();
  }
// Bit tests: with a mask of 4 in b, a left operand of 6 branches here and falls through in the
// AndEqz form. They have no Step or operand forms, so only CMP_BRANCH is expanded.
#define CMP_EXPR (a & b) != 0
  CMP_BRANCH(I32And)
#undef CMP_EXPR
#define CMP_EXPR (a & b) == 0
  CMP_BRANCH(I32AndEqz)
#undef CMP_EXPR
#undef CMP_JUMP
#undef CMP_BRANCH
#undef STEP_BRANCH
#undef OPERAND_BRANCH
#undef POP_TWO
#undef CMP_JUMP_ON

do_trap:
  // The Error is built from trap before host_message is destroyed, which matters as trap may point
  // into that string. The frames need no unwinding, since their records are plain data that the
  // next run overwrites.
  return std::unexpected(Error{trap_kind, trap ? trap : "trap"});
jit_trap:
  // Translated code reports either a text with its kind in regs, or a complete Error in jit.error
  // when regs.trap is null.
  if (jit.regs.trap) return std::unexpected(Error{static_cast<ErrorKind>(jit.regs.trap_kind), jit.regs.trap});
  return std::unexpected(std::move(jit.error));
done:
  // A resumed run hands its final stack pointer and top slot back to the caller. A plain run has
  // no need to, as its results are at the start of the stack.
  if (resume) {
    resume->sp = sp;
    resume->tos = tos;
  }
  return {};

#undef LOAD_CACHE
#undef SPILL
#undef RELOAD
#undef PUSH
#undef POP_TOS
#undef NEXT
#undef TRAP
#undef EXHAUSTED
#undef CHECK_BUDGET
#undef ENTER
#undef MEM_EA
#undef I32_BIN
#undef I64_BIN
#undef I64_CMP
#undef F32_CMP
#undef F64_CMP
#undef F32_BIN
#undef F64_BIN
#undef UNARY
#undef AS_U32
#undef AS_U64
}

namespace {

const int32_t* dispatch_offsets() {
  // Computed on first use, and once even if several threads arrive together. The offsets are fixed
  // for the life of the process, so code threaded earlier stays valid.
  static const int32_t* const table = [] {
    const int32_t* t = nullptr;
    (void)run_code(nullptr, nullptr, nullptr, &t, nullptr);
    return t;
  }();
  return table;
}


}  // namespace

std::expected<void, Error> execute(InstanceState& owner, const Function& entry, const CallOptions& opts) {
  // Without a ResumeState the run starts at the beginning of entry, whose arguments must already
  // be in owner's stack.
  return run_code(&owner, &entry, &opts, nullptr, nullptr);
}

std::expected<void, Error> resume_code(InstanceState& owner, ResumeState& state, const CallOptions& opts) {
  // The state supplies the instance, frame and position in place of an entry function. The stacks
  // are owner's, which may be a different instance from the one being resumed.
  return run_code(&owner, nullptr, &opts, nullptr, &state);
}

bool call_limits_hit(const CallOptions& opts, ErrorKind& kind, const char*& message) {
  return limits_hit(opts, kind, message);
}

// Must be applied once to code in its portable form: a second pass would use handler offsets as
// indices into the table.
void thread_code(std::vector<Instr>& code) {
  const int32_t* offsets = dispatch_offsets();
  for (size_t i = 0; i < code.size(); ++i) {
    Op op = code[i].op;
    code[i].op = static_cast<Op>(static_cast<uint32_t>(offsets[static_cast<uint32_t>(op)]));
    // The test uses op as it was read before the replacement. The word that follows such an
    // instruction is data, and converting it would corrupt a constant.
    if (has_data_word(op, code[i].a)) ++i;
  }
}

std::vector<Instr> unthread_code(const std::vector<Instr>& code) {
  // The table of offsets turned round and sorted, so that the operation can be found by binary
  // search. It is built once and shared by later calls.
  static const std::vector<std::pair<int32_t, Op>> by_offset = [] {
    const int32_t* offsets = dispatch_offsets();
    std::vector<std::pair<int32_t, Op>> v;
    for (uint32_t k = 0; k < static_cast<uint32_t>(Op::Count); ++k) v.emplace_back(offsets[k], static_cast<Op>(k));
    std::sort(v.begin(), v.end());
    return v;
  }();
  // Works on a copy, since the threaded code may still be in use for running.
  std::vector<Instr> out = code;
  for (size_t i = 0; i < out.size(); ++i) {
    int32_t off = static_cast<int32_t>(static_cast<uint32_t>(out[i].op));
    // Op{} is zero, the smallest operation number, so the search pair sorts no later than the
    // entry with the same offset and lower_bound stops at it.
    auto it = std::lower_bound(by_offset.begin(), by_offset.end(), std::pair<int32_t, Op>(off, Op{}));
    Op op = it->second;  // every threaded operation came from this table
    out[i].op = op;
    // The data word is tested for with the recovered operation, not the threaded value, and is
    // passed over so its bytes come back unchanged.
    if (has_data_word(op, out[i].a)) ++i;
  }
  return out;
}

}  // namespace novra::wasm::detail
