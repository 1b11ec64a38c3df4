// Instantiation (import resolution, allocation, segments, start) and the
// embedder's calls.
#include <fmt/format.h>

#include "novra-wasm/instance_state.hpp"
#include "novra-wasm/module_data.hpp"
#include "novra-wasm/runtime.hpp"
#include "novra-core/try.hpp"

namespace novra::wasm {

// The strings are literals, so callers may keep the pointer. With no default case, a compiler can
// warn when an ErrorKind is added without a name here; a value outside the enum falls through to
// "?".
const char* to_string(ErrorKind k) {
  switch (k) {
    case ErrorKind::Malformed: return "malformed";
    case ErrorKind::Invalid: return "invalid";
    case ErrorKind::Unlinkable: return "unlinkable";
    case ErrorKind::Trap: return "trap";
    case ErrorKind::Exhaustion: return "exhaustion";
    case ErrorKind::Timeout: return "timeout";
    case ErrorKind::HostError: return "host error";
    case ErrorKind::Usage: return "usage";
    case ErrorKind::Io: return "io";
  }
  return "?";
}

const std::vector<ImportDesc>& Module::imports() const { return data_->imports; }
const std::vector<ExportDesc>& Module::exports() const { return data_->exports; }

// Two lookups give the type: the export's index picks an entry of func_types, and that entry is an
// index into types. Asking for a name that belongs to a table, memory or global gives nullopt,
// just as an unknown name does.
std::optional<FuncType> Module::export_func_type(std::string_view name) const {
  for (const ExportDesc& e : data_->exports)
    if (e.name == name && e.kind == ExternKind::Func) return data_->types[data_->func_types[e.index]];
  return std::nullopt;
}

void Imports::add(std::string module, std::string name, Extern e) {
  // Adding the same module and name pair again replaces the earlier entry.
  items_[{std::move(module), std::move(name)}] = std::move(e);
}

// The Extern's owner is not set here, so instantiate has no instance to keep alive for a function
// added this way.
void Imports::add_function(std::string module, std::string name, FuncType type, HostFunction fn) {
  Extern e;
  e.kind = ExternKind::Func;
  e.func = Function::host(std::move(type), std::move(fn));
  add(std::move(module), std::move(name), std::move(e));
}

const Extern* Imports::find(std::string_view module, std::string_view name) const {
  auto it = items_.find(std::pair<std::string, std::string>(module, name));
  return it == items_.end() ? nullptr : &it->second;
}

// self is a raw back-pointer. settle_table goes through it to get a shared_ptr to the instance,
// and host calls made from wasm receive it.
Instance::Instance(std::unique_ptr<detail::InstanceState> state) : state_(std::move(state)) { state_->self = this; }
Instance::~Instance() = default;

const Module& Instance::module() const { return state_->module; }

Memory* Instance::memory(uint32_t index) const {
  return index < state_->memories.size() ? state_->memories[index].get() : nullptr;
}

std::optional<Extern> Instance::find_export(std::string_view name) {
  for (const ExportDesc& e : state_->m->exports) {
    if (e.name != name) continue;
    Extern x;
    x.kind = e.kind;
    // Functions hold a raw pointer to their instance's state, so the Extern carries a shared_ptr
    // to the instance. shared_from_this needs the Instance to be held by a shared_ptr, which is
    // how instantiate makes it.
    x.owner = shared_from_this();
    switch (e.kind) {
      case ExternKind::Func: x.func = state_->funcs[e.index]; break;
      case ExternKind::Table: x.table = state_->tables[e.index]; break;
      case ExternKind::Memory: x.memory = state_->memories[e.index]; break;
      case ExternKind::Global: x.global = state_->globals[e.index]; break;
    }
    return x;
  }
  return std::nullopt;
}

std::expected<std::vector<Value>, Error> Instance::call(std::string_view export_name, std::span<const Value> args,
                                                        const CallOptions& options) {
  for (const ExportDesc& e : state_->m->exports)
    if (e.name == export_name && e.kind == ExternKind::Func) return invoke(*state_->funcs[e.index], args, options);
  return std::unexpected(Error{ErrorKind::Usage, fmt::format("'{}' is not an exported function", export_name)});
}

namespace {

using detail::ConstExpr;
using detail::InstanceState;

// The wanted minimum is tested against the current size, not the declared minimum. A table grown
// to 10 with a maximum of 20 satisfies "min 5, max 30" but fails "max 15", and one without a
// maximum fails whenever a maximum is wanted.
bool limits_match(const Limits& actual_limits, uint64_t actual_min, const Limits& wanted) {
  if (actual_min < wanted.min) return false;
  if (!wanted.has_max) return true;
  return actual_limits.has_max && actual_limits.max <= wanted.max;
}

void eval_const(const InstanceState& s, const ConstExpr& e, uint64_t out[2]) {
  switch (e.kind) {
    case ConstExpr::Kind::Value:
      out[0] = e.bits[0];
      out[1] = e.bits[1];
      return;
    case ConstExpr::Kind::GlobalGet:
      out[0] = s.global_ptrs[e.index][0];
      out[1] = s.global_ptrs[e.index][1];
      return;
    case ConstExpr::Kind::RefNull:
      out[0] = out[1] = 0;
      return;
    case ConstExpr::Kind::RefFunc:
      // A function reference is the Function's address as an integer and 0 is null, so func_ptrs
      // must be filled before a constant of this kind is evaluated.
      out[0] = reinterpret_cast<uintptr_t>(s.func_ptrs[e.index]);
      out[1] = 0;
      return;
  }
}

Error unlinkable(std::string msg) { return Error{ErrorKind::Unlinkable, std::move(msg)}; }

std::expected<void, Error> ensure_stacks(InstanceState& s) {
  if (s.stack) return {};
  size_t slots = s.options.max_stack_slots;
  if (slots < 1024) slots = 1024;
  // Uninitialised on purpose: untouched pages of a large stack cost nothing.
  s.stack.reset(new (std::nothrow) uint64_t[slots]);
  s.frames.reset(new (std::nothrow) detail::Frame[s.options.max_call_depth + 1]);
  if (!s.stack || !s.frames) {
    // Both go back to null together: the test at the top looks at the stack alone, so a stack left
    // without frames would pass as ready on the next call.
    s.stack.reset();
    s.frames.reset();
    return std::unexpected(Error{ErrorKind::Exhaustion, "cannot allocate the call stack"});
  }
  s.stack_slots = slots;
  return {};
}

}  // namespace

namespace detail {
void settle_table(InstanceState& inst, uint32_t index) {
  if (inst.table_settled[index]) return;
  inst.table_settled[index] = 1;
  // The table now holds a reference to the instance, so functions stored in it still find their
  // state after the embedder lets the instance go.
  inst.tables[index]->keep_alive(inst.self->shared_from_this());
}
}  // namespace detail

std::expected<std::vector<Value>, Error> invoke(const Function& f, std::span<const Value> args,
                                                const CallOptions& options) {
  const FuncType& t = f.type();
  if (args.size() != t.params.size())
    return std::unexpected(Error{ErrorKind::Usage, fmt::format("expected {} arguments, got {}", t.params.size(), args.size())});
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i].type != t.params[i])
      return std::unexpected(Error{ErrorKind::Usage, fmt::format("argument {} must be {}, got {}", i,
                                                                 to_string(t.params[i]), to_string(args[i].type))});
  if (f.is_host()) {
    std::vector<Value> results(t.results.size());
    for (size_t k = 0; k < results.size(); ++k) {
      results[k].type = t.results[k];
      results[k].ref_null = is_ref(t.results[k]);
    }
    HostCall hc{nullptr, nullptr, &options};
    auto r = f.host_fn()(hc, args, results);
    if (!r) return std::unexpected(Error{ErrorKind::HostError, std::move(r.error().message)});
    return results;
  }
  InstanceState& s = *f.state();
  // The exchange claims the flag in one atomic step, so of two threads arriving together one gets
  // in. A host function that calls back into the instance whose call is running is refused here
  // too.
  if (s.busy.exchange(true)) return std::unexpected(Error{ErrorKind::Usage, "instance is already running a call"});
  // Declared after the claim, so a refused call does not clear the flag of the running one. The
  // destructor clears it on the early returns of TRY as well.
  struct Done {
    std::atomic<bool>& busy;
    ~Done() { busy = false; }
  } done{s.busy};
  TRY(ensure_stacks(s));
  size_t need = 0;
  for (ValType p : t.params) need += detail::slot_count(p);
  size_t rneed = 0;
  for (ValType r : t.results) rneed += detail::slot_count(r);
  // Arguments and results share the start of the stack, so the larger of the two has to fit. With
  // parameters (i32, v128) and one i64 result, need is 3 and rneed is 1.
  if (std::max(need, rneed) > s.stack_slots) return std::unexpected(Error{ErrorKind::Exhaustion, "call stack exhausted"});
  uint64_t* p = s.stack.get();
  for (const Value& a : args) {
    detail::value_to_slots(a, p);
    p += detail::slot_count(a.type);
  }
  TRY(detail::execute(s, f, options));
  std::vector<Value> out;
  out.reserve(t.results.size());
  const uint64_t* q = s.stack.get();
  for (ValType rt : t.results) {
    out.push_back(detail::slots_to_value(rt, q));
    q += detail::slot_count(rt);
  }
  return out;
}

std::expected<std::shared_ptr<Instance>, Error> instantiate(const Module& module, const Imports& imports,
                                                            const InstanceOptions& options,
                                                            const CallOptions& start_options) {
  if (module.empty()) return std::unexpected(Error{ErrorKind::Usage, "no module"});
  auto state = std::make_unique<InstanceState>();
  InstanceState& s = *state;
  s.module = module;
  s.m = &module.data();
  s.options = options;
  if (s.options.max_call_depth == 0) s.options.max_call_depth = 1;
  const detail::ModuleData& m = *s.m;

  // Imports go in first and in order, so in each index space the low indices are the imports and
  // the module's own definitions follow them.
  for (const ImportDesc& imp : m.imports) {
    const Extern* e = imports.find(imp.module, imp.name);
    std::string what = fmt::format("{}.{}", imp.module, imp.name);
    if (!e) return std::unexpected(unlinkable("unknown import " + what));
    if (e->kind != imp.kind) return std::unexpected(unlinkable("incompatible import type for " + what));
    if (e->owner) s.keep_alive.push_back(e->owner);
    switch (imp.kind) {
      case ExternKind::Func:
        if (!e->func || !(e->func->type() == imp.func))
          return std::unexpected(unlinkable("incompatible import type for " + what));
        s.funcs.push_back(e->func);
        break;
      case ExternKind::Table:
        if (!e->table || e->table->type().elem != imp.table.elem ||
            !limits_match(e->table->type().limits, e->table->size(), imp.table.limits))
          return std::unexpected(unlinkable("incompatible import type for " + what));
        s.tables.push_back(e->table);
        break;
      case ExternKind::Memory:
        if (!e->memory || !limits_match(e->memory->type().limits, e->memory->size_pages(), imp.memory.limits))
          return std::unexpected(unlinkable("incompatible import type for " + what));
        s.memories.push_back(e->memory);
        break;
      case ExternKind::Global:
        if (!e->global || e->global->type().type != imp.global.type || e->global->type().mut != imp.global.mut)
          return std::unexpected(unlinkable("incompatible import type for " + what));
        s.globals.push_back(e->global);
        break;
    }
  }

  for (size_t i = m.imported_funcs; i < m.func_types.size(); ++i) {
    // &s stays valid after the state is moved into the Instance below: moving the unique_ptr hands
    // over the pointer and leaves the object where it is.
    auto f = std::make_shared<Function>(m.types[m.func_types[i]], &s, static_cast<uint32_t>(i));
    f->type_id = m.type_canon[m.func_types[i]];
    f->body = &m.bodies[i - m.imported_funcs];
    s.funcs.push_back(std::move(f));
  }
  for (const auto& f : s.funcs) s.func_ptrs.push_back(f.get());
  s.bodies.reserve(m.bodies.size());
  for (const auto& b : m.bodies) s.bodies.push_back(&b);

  for (const auto& g : s.globals) s.global_ptrs.push_back(g->raw());
  // Globals are created one at a time and their pointers appended at once, so an initialiser can
  // read an import or an earlier global through global_ptrs.
  for (const detail::GlobalDef& g : m.globals) {
    uint64_t v[2];
    eval_const(s, g.init, v);
    Value init = detail::slots_to_value(g.type.type, v);
    s.globals.push_back(Global::create(g.type, init));
    s.global_ptrs.push_back(s.globals.back()->raw());
  }
  for (size_t i = m.imported_tables; i < m.tables.size(); ++i) {
    auto t = TRY(Table::create(m.tables[i], options.max_table_elements));
    s.tables.push_back(std::move(t));
  }
  for (const auto& t : s.tables) s.table_ptrs.push_back(t.get());
  for (size_t i = 0; i < s.tables.size(); ++i)
    s.table_settled.push_back(i >= m.imported_tables || s.tables[i]->type().elem != ValType::FuncRef);
  for (size_t i = m.imported_memories; i < m.memories.size(); ++i) {
    auto mem = TRY(Memory::create(m.memories[i], options.max_memory_pages));
    s.memories.push_back(std::move(mem));
  }
  s.mem0 = s.memories.empty() ? nullptr : s.memories[0].get();

  s.elem_values.resize(m.elems.size());
  for (size_t i = 0; i < m.elems.size(); ++i) {
    const detail::ElemSegment& seg = m.elems[i];
    if (seg.mode == detail::SegmentMode::Declarative) continue;
    auto& vals = s.elem_values[i];
    vals.reserve(seg.items.size());
    for (const ConstExpr& item : seg.items) {
      uint64_t v[2];
      eval_const(s, item, v);
      vals.push_back(v[0]);
    }
  }
  s.data_dropped.assign(m.datas.size(), 0);

  // The shared_ptr has to exist before the active segments are applied, since settle_table calls
  // shared_from_this. From here on st names the same state that s did.
  auto inst = std::make_shared<Instance>(std::move(state));
  InstanceState& st = inst->state();
  // A shared funcref global may come to hold this instance's functions.
  for (uint32_t i = 0; i < m.imported_globals; ++i)
    if (st.globals[i]->type().type == ValType::FuncRef && st.globals[i]->type().mut) st.globals[i]->keep_alive(inst);

  for (size_t i = 0; i < m.elems.size(); ++i) {
    const detail::ElemSegment& seg = m.elems[i];
    if (seg.mode != detail::SegmentMode::Active) continue;
    uint64_t off[2];
    eval_const(st, seg.offset, off);
    // The offset is read as unsigned: an i32 of -1 becomes 4294967295. In 64 bits, adding the
    // segment's size does not wrap, so the bounds test below sees the true end.
    uint64_t at = static_cast<uint32_t>(off[0]);
    Table* t = st.table_ptrs[seg.table];
    auto& vals = st.elem_values[i];
    // Even if a later segment fails, what this one stores stays callable.
    if (!vals.empty()) detail::settle_table(st, seg.table);
    // The test comes before the copy, so a segment that does not fit stores nothing, while what
    // earlier segments wrote into imported tables stays there.
    if (at + vals.size() > t->size())
      return std::unexpected(Error{ErrorKind::Trap, "out of bounds table access"});
    std::copy(vals.begin(), vals.end(), t->raw().begin() + static_cast<ptrdiff_t>(at));
    // An applied active segment counts as dropped: a later table.init from it finds no items.
    vals.clear();
  }
  for (size_t i = 0; i < m.elems.size(); ++i)
    if (m.elems[i].mode == detail::SegmentMode::Declarative) st.elem_values[i].clear();
  for (size_t i = 0; i < m.datas.size(); ++i) {
    const detail::DataSegment& seg = m.datas[i];
    if (seg.mode != detail::SegmentMode::Active) continue;
    uint64_t off[2];
    eval_const(st, seg.offset, off);
    uint64_t at = static_cast<uint32_t>(off[0]);
    Memory* mem = st.memories[seg.memory].get();
    if (!mem->write(at, seg.bytes.data(), seg.bytes.size()))
      return std::unexpected(Error{ErrorKind::Trap, "out of bounds memory access"});
    st.data_dropped[i] = 1;
  }
  // The start function runs last, when tables and memories already hold their segments. If it
  // traps, the caller gets the error in place of the instance.
  if (m.has_start) {
    TRY(invoke(*st.funcs[m.start], {}, start_options));
  }
  return inst;
}

}  // namespace novra::wasm
