// libFuzzer target: decode, validate, compile, round-trip the compiled form,
// instantiate against stand-in imports, and run each export briefly, once
// in machine code and once in the interpreter: the two must agree.
#include <chrono>
#include <cmath>
#include <climits>
#include <cstring>
#include <cstddef>
#include <cstdint>

#include "novra-wasm/jit/jit.hpp"
#include "novra-wasm/runtime.hpp"

using namespace novra::wasm;

namespace {

Value zero_of(ValType t) {
  if (is_ref(t)) return Value::null_ref(t);
  Value v;
  v.type = t;
  return v;
}

// Argument `k` of a call in set `set`: zeros, small values, values at the
// edges of their types.
Value arg_of(ValType t, int set, int k) {
  if (set == 0 || is_ref(t) || t == ValType::V128) return zero_of(t);
  const bool edge = set == 2;
  switch (t) {
    case ValType::I32: return Value::i32(edge ? INT32_MIN + k : 7 + 13 * k);
    case ValType::I64: return Value::i64(edge ? INT64_MAX - k : -3 - k);
    case ValType::F32: return Value::f32(edge ? 1e30f * static_cast<float>(k + 1) : 1.5f * static_cast<float>(k + 1));
    default: return Value::f64(edge ? -0.1 * (k + 1) : -2.25 * (k + 1));
  }
}

// Every import is satisfied with something of the right type.
Imports stand_ins(const Module& m, std::vector<std::shared_ptr<Table>>& tables,
                  std::vector<std::shared_ptr<Global>>& globals) {
  Imports im;
  for (const ImportDesc& d : m.imports()) {
    Extern e;
    e.kind = d.kind;
    switch (d.kind) {
      case ExternKind::Func: {
        e.func = Function::host(d.func, [](HostCall&, std::span<const Value>, std::span<Value>) -> std::expected<void, Error> {
          return {};
        });
        break;
      }
      case ExternKind::Table: {
        TableType t = d.table;
        if (t.limits.min > 1000) continue;
        auto table = Table::create(t, 1000);
        if (!table) continue;
        e.table = *table;
        tables.push_back(e.table);
        break;
      }
      case ExternKind::Memory: {
        auto mem = Memory::create(d.memory, 64);
        if (!mem) continue;
        e.memory = *mem;
        break;
      }
      case ExternKind::Global:
        e.global = Global::create(d.global, zero_of(d.global.type));
        globals.push_back(e.global);
        break;
    }
    im.add(d.module, d.name, e);
  }
  return im;
}

// The same outcome: equal results (any NaN equal to any NaN, references
// compared by nullness only, as they point into different instances) or
// equal errors. A time-out on either side says nothing.
bool same_outcome(const std::expected<std::vector<Value>, Error>& a, const std::expected<std::vector<Value>, Error>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error().kind == b.error().kind && a.error().message == b.error().message;
  if (a->size() != b->size()) return false;
  for (size_t i = 0; i < a->size(); ++i) {
    const Value& x = (*a)[i];
    const Value& y = (*b)[i];
    if (x.type != y.type) return false;
    switch (x.type) {
      case ValType::F32:
        if (!(std::isnan(x.as_f32()) && std::isnan(y.as_f32())) && x.bits != y.bits) return false;
        break;
      case ValType::F64:
        if (!(std::isnan(x.as_f64()) && std::isnan(y.as_f64())) && x.bits != y.bits) return false;
        break;
      case ValType::V128:
        if (std::memcmp(&x.v128, &y.v128, sizeof x.v128) != 0) return false;
        break;
      case ValType::FuncRef:
        if (x.ref_null != y.ref_null) return false;
        break;
      default:
        if (x.bits != y.bits || x.ref_null != y.ref_null) return false;
    }
  }
  return true;
}

bool timed_out(const std::expected<std::vector<Value>, Error>& r) {
  return !r && r.error().kind == ErrorKind::Timeout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = decode_module(std::span<const uint8_t>(data, size));
  if (!m) return 0;
  auto again = deserialize_module(serialize_module(*m));
  if (!again) __builtin_trap();  // our own output must always read back
  InstanceOptions opts{.max_memory_pages = 64, .max_table_elements = 10000, .max_call_depth = 2000,
                       .max_stack_slots = 65536};
  CallOptions call{.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20)};
  std::vector<std::shared_ptr<Table>> tables;
  std::vector<std::shared_ptr<Global>> globals;
  auto inst = instantiate(*again, stand_ins(*again, tables, globals), opts, call);
  // The instance is done with once this input is: break the keep-alive
  // cycles of the shared tables on every path out.
  struct Release {
    std::vector<std::shared_ptr<Table>>& t;
    std::vector<std::shared_ptr<Global>>& g;
    ~Release() {
      for (auto& x : t) x->release_owners();
      for (auto& x : g) x->release_owners();
    }
  } release{tables, globals};
  if (!inst) return 0;
  // The same module in the interpreter alone, with its own stand-ins.
  novra::wasm::detail::jit_set_enabled(false);
  auto plain_module = deserialize_module(serialize_module(*m));
  novra::wasm::detail::jit_set_enabled(true);
  if (!plain_module) __builtin_trap();
  std::vector<std::shared_ptr<Table>> plain_tables;
  std::vector<std::shared_ptr<Global>> plain_globals;
  CallOptions plain_call{.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20)};
  auto plain = instantiate(*plain_module, stand_ins(*plain_module, plain_tables, plain_globals), opts, plain_call);
  Release plain_release{plain_tables, plain_globals};
  bool comparable = plain.has_value();
  for (int set = 0; set < 3; ++set) {
    int calls = 0;
    for (const ExportDesc& e : again->exports()) {
      if (e.kind != ExternKind::Func || ++calls > 8) continue;
      std::vector<Value> args;
      std::optional<FuncType> type = again->export_func_type(e.name);
      for (size_t k = 0; k < type->params.size(); ++k) args.push_back(arg_of(type->params[k], set, static_cast<int>(k)));
      CallOptions one{.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20)};
      auto r = (*inst)->call(e.name, args, one);
      if (!comparable) continue;
      CallOptions other{.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20)};
      auto p = (*plain)->call(e.name, args, other);
      // After a time-out the two instances' states part ways.
      if (timed_out(r) || timed_out(p)) {
        comparable = false;
        continue;
      }
      if (!same_outcome(r, p)) __builtin_trap();  // the tiers disagree
    }
  }
  return 0;
}
