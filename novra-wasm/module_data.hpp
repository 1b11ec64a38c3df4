#pragma once
// The decoded and compiled form of a module, shared by its instances.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "novra-wasm/ops.hpp"
#include "novra-wasm/runtime.hpp"

namespace novra::wasm::detail {

// A constant expression: one instruction (2.0 has no extended constants).
struct ConstExpr {
  enum class Kind : uint8_t { Value, GlobalGet, RefNull, RefFunc } kind = Kind::Value;
  ValType type = ValType::I32;
  uint32_t index = 0;        // global or function index
  uint64_t bits[2] = {0, 0}; // the value in slot encoding
};

struct GlobalDef {
  GlobalType type;
  ConstExpr init;
};

enum class SegmentMode : uint8_t { Active, Passive, Declarative };

struct ElemSegment {
  SegmentMode mode = SegmentMode::Active;
  uint32_t table = 0;
  ConstExpr offset;
  ValType type = ValType::FuncRef;
  std::vector<ConstExpr> items;
};

struct DataSegment {
  SegmentMode mode = SegmentMode::Active;
  uint32_t memory = 0;
  ConstExpr offset;
  std::vector<uint8_t> bytes;
};

struct BranchTarget {
  uint32_t pc;
  uint32_t drop;
  uint32_t keep;
};

struct FuncBody {
  uint32_t type_index = 0;
  uint32_t param_slots = 0;
  uint32_t local_slots = 0;    // params and declared locals
  uint32_t result_slots = 0;
  uint32_t max_stack_slots = 0;  // operand stack above the locals
  // Bytes of value stack that a call needs above its arguments: the other
  // locals, the pad and the operand stack. Derived (see entry_bytes_of),
  // not serialised.
  uint64_t entry_bytes = 0;
  std::vector<Instr> code;
  std::vector<BranchTarget> br_tables;
  // The body's machine code, when the machine-code tier translated it. Not
  // serialised: a module read back is translated again.
  const void* native = nullptr;
};

// At least four slots: a call zeroes four slots above the arguments at once.
inline uint64_t entry_bytes_of(const FuncBody& b) {
  return std::max<uint64_t>(uint64_t{b.local_slots} - b.param_slots + 1 + b.max_stack_slots, 4) * sizeof(uint64_t);
}

class JitCode;

struct ModuleData {
  std::vector<FuncType> types;
  std::vector<uint32_t> type_canon;  // first index with an equal type
  std::vector<ImportDesc> imports;
  std::vector<uint32_t> func_types;  // every function, imported first
  uint32_t imported_funcs = 0;
  std::vector<TableType> tables;     // imported first
  uint32_t imported_tables = 0;
  std::vector<MemoryType> memories;  // imported first
  uint32_t imported_memories = 0;
  std::vector<GlobalType> global_types;  // imported first
  uint32_t imported_globals = 0;
  std::vector<GlobalDef> globals;    // defined ones
  std::vector<ExportDesc> exports;
  bool has_start = false;
  uint32_t start = 0;
  std::vector<ElemSegment> elems;
  std::vector<DataSegment> datas;
  bool has_data_count = false;
  uint32_t data_count = 0;
  std::vector<FuncBody> bodies;
  std::shared_ptr<const JitCode> jit;  // the bodies' machine code
};

inline uint32_t slot_count(ValType t) { return t == ValType::V128 ? 2 : 1; }
inline uint32_t slots_of(const std::vector<ValType>& ts) {
  uint32_t n = 0;
  for (ValType t : ts) n += slot_count(t);
  return n;
}

}  // namespace novra::wasm::detail
