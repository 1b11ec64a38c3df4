// libFuzzer target: decode, validate, compile, round-trip the compiled form,
// instantiate against stand-in imports, and run each export briefly.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "novra-wasm/runtime.hpp"

using namespace novra::wasm;

namespace {

Value zero_of(ValType t) {
  if (is_ref(t)) return Value::null_ref(t);
  Value v;
  v.type = t;
  return v;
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
  int calls = 0;
  for (const ExportDesc& e : again->exports()) {
    if (e.kind != ExternKind::Func || ++calls > 8) continue;
    std::vector<Value> args;
    std::optional<FuncType> type = again->export_func_type(e.name);
    for (ValType t : type->params) args.push_back(zero_of(t));
    CallOptions one{.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20)};
    (void)(*inst)->call(e.name, args, one);
  }
  return 0;
}
