#pragma once
// The embedding interface of the WebAssembly runtime.
//
//   auto module = TRY(decode_module(bytes));          // decode + validate + compile
//   Imports imports;
//   imports.add_function("env", "log", {{ValType::I32, ValType::I32}, {}}, log_fn);
//   auto inst = TRY(instantiate(module, imports, {.max_memory_pages = 256}));
//   auto out = TRY(inst->call("run", {Value::i32(7)}, {.deadline = now + 2s}));
//
// Threads. A Module is immutable and may be shared by any number of threads
// and instances. An Instance may be used from any thread, but by one call at
// a time (the embedder serialises calls, e.g. with a lock per instance); a
// second call into an instance that is already running fails with a Usage
// error rather than corrupting it. A host function may call into ANOTHER
// instance on the same thread: each instance keeps its own stacks and the
// runtime has no thread-local or global mutable state. Memories, tables and
// globals shared between instances are not locked: instances that share them
// must not run at the same time.
//
// Lifetimes. An instance keeps alive the instances it imports from. A funcref
// (in a Value, a table or a global) is a raw reference to a Function that
// stays valid while the instance that defines it lives; an instance that
// stores its functions into an imported table or global is kept alive by
// that table or global (see Table::release_owners).
//
// Limits. Guest code never crashes the host: every vector count in a binary
// is bounded by the bytes that remain; wasm-to-wasm calls do not recurse on
// the native stack, and the call depth and value stack are bounded per
// instance (exceeding them traps with "call stack exhausted"); memories grow
// only up to the instance's page ceiling; a call's deadline and interrupt
// flag are checked at loop back-edges and calls.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "novra-wasm/error.hpp"
#include "novra-wasm/objects.hpp"
#include "novra-wasm/value.hpp"

namespace novra::wasm {

enum class ExternKind : uint8_t { Func = 0, Table = 1, Memory = 2, Global = 3 };

struct ImportDesc {
  std::string module;
  std::string name;
  ExternKind kind = ExternKind::Func;
  FuncType func;        // kind Func
  TableType table;      // kind Table
  MemoryType memory;    // kind Memory
  GlobalType global;    // kind Global
};

struct ExportDesc {
  std::string name;
  ExternKind kind = ExternKind::Func;
  uint32_t index = 0;
};

namespace detail {
struct ModuleData;
}

// A decoded, validated and compiled module. Cheap to copy (shared, immutable).
class Module {
 public:
  Module() = default;
  explicit Module(std::shared_ptr<const detail::ModuleData> d) : data_(std::move(d)) {}
  const std::vector<ImportDesc>& imports() const;
  const std::vector<ExportDesc>& exports() const;
  // The type of exported function `name`, if there is one.
  std::optional<FuncType> export_func_type(std::string_view name) const;
  const detail::ModuleData& data() const { return *data_; }
  bool empty() const { return data_ == nullptr; }

 private:
  std::shared_ptr<const detail::ModuleData> data_;
};

// Decodes, validates and compiles a binary module. Errors are Malformed or
// Invalid with a message naming what is wrong.
[[nodiscard]] std::expected<Module, Error> decode_module(std::span<const uint8_t> bytes);

// The compiled form of a module, for a cache. The bytes carry a format
// version; `deserialize_module` fails (Malformed) on any mismatch or damage it
// detects, but it trusts the compiled code inside: only feed it bytes that
// `serialize_module` of this same build produced (the cache checks a hash).
std::vector<uint8_t> serialize_module(const Module& module);
[[nodiscard]] std::expected<Module, Error> deserialize_module(std::span<const uint8_t> bytes);

// One import or export: exactly one pointer is set, matching `kind`.
struct Extern {
  ExternKind kind = ExternKind::Func;
  std::shared_ptr<Function> func;
  std::shared_ptr<Table> table;
  std::shared_ptr<Memory> memory;
  std::shared_ptr<Global> global;
  std::shared_ptr<const void> owner;  // keeps the exporting instance alive in the importer
};

// The imports offered to `instantiate`, by (module, name).
class Imports {
 public:
  void add(std::string module, std::string name, Extern e);
  void add_function(std::string module, std::string name, FuncType type, HostFunction fn);
  const Extern* find(std::string_view module, std::string_view name) const;

 private:
  std::map<std::pair<std::string, std::string>, Extern, std::less<>> items_;
};

struct InstanceOptions {
  // Memories the module defines start and grow at most to this many pages
  // (below their declared maximum); a module whose minimum is above it
  // fails to instantiate.
  uint32_t max_memory_pages = kMaxPages;
  uint32_t max_table_elements = 10'000'000;
  uint32_t max_call_depth = 50'000;         // wasm frames per call
  uint32_t max_stack_slots = 4 * 1024 * 1024;  // 8-byte value-stack slots (32 MiB), allocated on first use
};

class Instance : public std::enable_shared_from_this<Instance> {
 public:
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  const Module& module() const;
  std::optional<Extern> find_export(std::string_view name);
  // Memory `index` of this instance (defined or imported), or null.
  Memory* memory(uint32_t index = 0) const;

  // Calls an exported function. Arguments are checked against its type.
  [[nodiscard]] std::expected<std::vector<Value>, Error> call(std::string_view export_name, std::span<const Value> args,
                                                const CallOptions& options = {});
  [[nodiscard]] std::expected<std::vector<Value>, Error> call(std::string_view export_name, std::initializer_list<Value> args,
                                                const CallOptions& options = {}) {
    return call(export_name, std::span<const Value>(args.begin(), args.size()), options);
  }

  detail::InstanceState& state() { return *state_; }

  // Internal: use `instantiate`.
  explicit Instance(std::unique_ptr<detail::InstanceState> state);

 private:
  std::unique_ptr<detail::InstanceState> state_;
};

// Resolves imports, allocates memories, tables and globals, applies active
// segments and runs the start function (a trap there fails instantiation).
[[nodiscard]] std::expected<std::shared_ptr<Instance>, Error> instantiate(const Module& module, const Imports& imports,
                                                            const InstanceOptions& options = {},
                                                            const CallOptions& start_options = {});

// Calls any function (wasm or host) with typed values.
[[nodiscard]] std::expected<std::vector<Value>, Error> invoke(const Function& f, std::span<const Value> args,
                                                const CallOptions& options = {});

}  // namespace novra::wasm
