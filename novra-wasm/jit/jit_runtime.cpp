// What translated code runs on: the executable regions, the entry stub that
// moves between the C++ calling convention and the code's own registers,
// and the helpers the code calls for what it does not do itself.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstddef>

#include "novra-wasm/jit/jit_abi.hpp"
#include "novra-wasm/objects.hpp"

namespace novra::wasm::detail {

namespace {

// The regions of translated code, for the fault handler, which may read
// them at any moment: pairs of start and end, a start of 0 free, 1 being
// filled in.
constexpr size_t kMaxRegions = 4096;
std::array<std::atomic<uintptr_t>, 2 * kMaxRegions> g_regions{};

bool add_region(uintptr_t start, uintptr_t end) {
  for (size_t k = 0; k < kMaxRegions; ++k) {
    uintptr_t free = 0;
    if (!g_regions[2 * k].compare_exchange_strong(free, 1)) continue;
    g_regions[2 * k + 1].store(end);
    g_regions[2 * k].store(start);
    return true;
  }
  return false;
}

void remove_region(uintptr_t start) {
  for (size_t k = 0; k < kMaxRegions; ++k)
    if (g_regions[2 * k].load() == start) return g_regions[2 * k].store(0);
}

bool in_translated_code(uintptr_t pc) {
  for (size_t k = 0; k < kMaxRegions; ++k) {
    const uintptr_t start = g_regions[2 * k].load();
    if (start > 1 && pc >= start && pc < g_regions[2 * k + 1].load()) return true;
  }
  return false;
}

}  // namespace

JitCode::~JitCode() {
  if (!base_) return;
  remove_region(reinterpret_cast<uintptr_t>(base_));
  munmap(base_, size_);
}

std::shared_ptr<JitCode> map_code(std::span<const uint8_t> bytes) {
  const size_t page = 4096;
  const size_t size = (bytes.size() + page - 1) / page * page;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  std::memcpy(p, bytes.data(), bytes.size());
  // Written once, then executable and never writable again.
  const auto start = reinterpret_cast<uintptr_t>(p);
  if (mprotect(p, size, PROT_READ | PROT_EXEC) != 0 || !add_region(start, start + size)) {
    munmap(p, size);
    return nullptr;
  }
  return std::make_shared<JitCode>(static_cast<uint8_t*>(p), size);
}

namespace {

using namespace x64;

// int enter(JitRegs* regs, const void* code): saves the callee-saved
// registers, loads the code's registers from `regs`, calls `code` and
// stores the stack state back. A trap anywhere below comes back through
// `unwind`, which drops the machine frames of translated code at once.
struct EntryStub {
  std::shared_ptr<JitCode> code;
  const uint8_t* enter = nullptr;
  const uint8_t* unwind = nullptr;
  const uint8_t* bounds = nullptr;
};

EntryStub make_entry() {
  Assembler a;
  const int saved[] = {RBP, RBX, R12, R13, R14, R15};
  for (int r : saved) a.push(r);
  a.alu_imm(SUB, true, RSP, 8);  // 16-byte alignment at the call below
  a.mov(true, kCtx, RDI);
  a.store(true, Mem{kCtx, kOffEntryRsp}, RSP);
  a.load(true, kSp, Mem{kCtx, kOffSp});
  a.load(true, kTos, Mem{kCtx, kOffTos});
  a.load(true, kMem, Mem{kCtx, kOffMem});
  a.call_reg(RSI);
  a.store(true, Mem{kCtx, kOffSp}, kSp);
  a.store(true, Mem{kCtx, kOffTos}, kTos);
  a.alu(XOR, false, RAX, RAX);
  const size_t exit = a.pos();
  a.alu_imm(ADD, true, RSP, 8);
  for (int i = 5; i >= 0; --i) a.pop(saved[i]);
  a.ret();
  // The fault handler resumes a guest access out of bounds here, with the
  // code's registers as they were.
  const size_t bounds = a.pos();
  a.mov_imm(RAX, reinterpret_cast<uintptr_t>(kBoundsTrapText));
  a.store(true, Mem{kCtx, kOffTrap}, RAX);
  a.store_imm(false, Mem{kCtx, kOffTrapKind}, static_cast<int32_t>(ErrorKind::Trap));
  const size_t unwind = a.pos();
  a.load(true, RSP, Mem{kCtx, kOffEntryRsp});
  a.mov_imm(RAX, 1);
  a.bind(a.jmp(), exit);
  EntryStub s;
  s.code = map_code({a.data(), a.pos()});
  if (s.code) {
    s.enter = s.code->base();
    s.unwind = s.code->base() + unwind;
    s.bounds = s.code->base() + bounds;
  }
  return s;
}

const EntryStub& entry_stub() {
  static const EntryStub stub = make_entry();
  return stub;
}

// Faults of translated code on a memory's reservation are guest accesses
// out of bounds: every access of the code to a memory is based on kMem, so
// the fault's address lies within kMemoryReservation of that register's
// value. Any other fault goes to the handler there was before.
struct sigaction g_previous {};

void on_fault(int sig, siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  greg_t* regs = uc->uc_mcontext.gregs;
  const auto pc = static_cast<uintptr_t>(regs[REG_RIP]);
  const auto mem = static_cast<uintptr_t>(regs[REG_R14]);
  const auto addr = reinterpret_cast<uintptr_t>(info->si_addr);
  static_assert(kMem == R14);
  if (mem && addr >= mem && addr - mem < kMemoryReservation && in_translated_code(pc)) {
    regs[REG_RIP] = static_cast<greg_t>(reinterpret_cast<uintptr_t>(entry_stub().bounds));
    return;
  }
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction) g_previous.sa_sigaction(sig, info, context);
    return;
  }
  if (g_previous.sa_handler == SIG_DFL || g_previous.sa_handler == SIG_IGN) {
    // Delivered again once this returns, the signal ends the process as it
    // would have.
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  g_previous.sa_handler(sig);
}

bool install_fault_handler() {
  if (!entry_stub().bounds) return false;
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGSEGV, &action, &g_previous) == 0;
}

}  // namespace

const void* jit_unwind_address() { return entry_stub().unwind; }

bool jit_available() { return entry_stub().enter != nullptr; }

bool jit_guarded() {
  static const bool on = install_fault_handler();
  return on;
}

bool jit_enter(JitCall& call, const void* entry) {
  using Enter = int (*)(JitRegs*, const void*);
  call.regs.trap = nullptr;
  call.regs.indirect_key = JitRegs::kNoIndirect;
  auto enter = reinterpret_cast<Enter>(reinterpret_cast<uintptr_t>(entry_stub().enter));
  return enter(&call.regs, entry) == 0;
}

const char* jit_native_limit() {
  // Translated code recurses on the machine stack: stop well before its end,
  // leaving room for the interpreter, host functions and the C library (a
  // quarter of a small stack, 256 KiB of a larger one).
  thread_local const char* const limit = [] {
    pthread_attr_t attr;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      (void)pthread_attr_getstack(&attr, &low, &size);
      pthread_attr_destroy(&attr);
    }
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    // Unknown bounds: assume no more than 64 KiB below this frame.
    if (!low || size == 0) return here - 64 * 1024;
    return static_cast<const char*>(low) + std::min<size_t>(size / 4, 256 * 1024);
  }();
  return limit;
}

// Helpers called from translated code. Each takes the call's registers
// block; a non-zero result means the call has failed and the code unwinds.

int jit_step(JitRegs* r, const Instr* step) {
  JitCall& c = *r->call;
  if (static_cast<const char*>(__builtin_frame_address(0)) < r->native_limit) {
    r->trap = "call stack exhausted";
    r->trap_kind = static_cast<int32_t>(ErrorKind::Exhaustion);
    return 1;
  }
  ResumeState st{r->fp, r->sp, r->tos, step, r->frames_end - r->depth_left, c.inst};
  r->indirect_key = JitRegs::kNoIndirect;
  std::expected<void, Error> res;
  try {
    res = resume_code(*c.owner, st, *c.opts);
  } catch (const std::bad_alloc&) {
    res = std::unexpected(Error{ErrorKind::Exhaustion, "out of memory"});
  } catch (const std::exception& e) {
    // Nothing may unwind through translated code's frames.
    res = std::unexpected(Error{ErrorKind::Trap, e.what()});
  } catch (...) {
    res = std::unexpected(Error{ErrorKind::Trap, "the call failed"});
  }
  if (!res) {
    c.error = std::move(res.error());
    r->trap = nullptr;
    return 1;
  }
  r->sp = st.sp;
  r->tos = st.tos;
  Memory* m = c.inst->mem0;
  r->mem = m ? m->data() : nullptr;
  r->mem_size = m ? m->size_bytes() : 0;
  return 0;
}

int jit_limits(JitRegs* r) {
  JitCall& c = *r->call;
  r->budget = kBudget;
  ErrorKind kind = ErrorKind::Trap;
  const char* message = nullptr;
  if (call_limits_hit(*c.opts, kind, message)) {
    r->trap = message;
    r->trap_kind = static_cast<int32_t>(kind);
    return 1;
  }
  return 0;
}

const void* jit_indirect(JitRegs* r, uint32_t table, uint32_t index, uint32_t type) {
  InstanceState* inst = r->call->inst;
  Table* t = inst->table_ptrs[table];
  if (index >= t->size()) {
    r->trap = "undefined element";
    r->trap_kind = static_cast<int32_t>(ErrorKind::Trap);
    return nullptr;
  }
  uint64_t ref = t->raw()[index];
  if (!ref) {
    r->trap = "uninitialized element";
    r->trap_kind = static_cast<int32_t>(ErrorKind::Trap);
    return nullptr;
  }
  const Function* f = reinterpret_cast<const Function*>(ref);
  if (f->state() == inst && f->type_id == type && f->body->native) {
    if (table == 0) {
      r->indirect_key = uint64_t{type} << 32 | index;
      r->indirect_entry = f->body->native;
    }
    return f->body->native;
  }
  return kJitSlowCall;  // another instance's, a host function or a type to compare in full
}

}  // namespace novra::wasm::detail
