// The compiled form of a module as bytes, for the compiled-module cache.
// Layout: "NVWC", format version, then each ModuleData field in order;
// integers little-endian, vectors as a u32 count followed by the elements.
#include <cstring>

#include "novra-wasm/instance_state.hpp"
#include "novra-wasm/jit/jit.hpp"
#include "novra-wasm/module_data.hpp"
#include "novra-wasm/runtime.hpp"

namespace novra::wasm {
namespace {

using namespace detail;

constexpr char kMagic[4] = {'N', 'V', 'W', 'C'};
// Bump whenever ModuleData or the encoding of an instruction changes.
constexpr uint32_t kFormatVersion = 2;

// The instruction set itself is fingerprinted, so that a compiled form made
// by a build with other operation numbers is never run.
#define NOVRA_WASM_OP_NAME(name) #name ","
constexpr char kOpNames[] = NOVRA_WASM_OPS(NOVRA_WASM_OP_NAME);
#undef NOVRA_WASM_OP_NAME
constexpr uint64_t fnv1a(const char* s) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (; *s; ++s) h = (h ^ static_cast<uint8_t>(*s)) * 0x100000001b3ull;
  return h;
}
constexpr uint64_t kOpSetHash = fnv1a(kOpNames) ^ sizeof(Instr);

// The operations a compiled body may end with: each leaves the call.
bool ends_call(Op op) {
  return op == Op::Return || op == Op::ReturnLocal || op == Op::ReturnI32AddLL || op == Op::ReturnI32SubLL ||
         op == Op::ReturnI32Add || op == Op::ReturnI32Sub || op == Op::ReturnI32AddLI;
}

class Out {
 public:
  std::vector<uint8_t> bytes;
  void raw(const void* p, size_t n) {
    if (n == 0) return;
    auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  void u8(uint8_t v) { bytes.push_back(v); }
  void u32(uint32_t v) { raw(&v, 4); }
  void u64(uint64_t v) { raw(&v, 8); }
  void str(const std::string& s) {
    u32(static_cast<uint32_t>(s.size()));
    raw(s.data(), s.size());
  }
  void types(const std::vector<ValType>& ts) {
    u32(static_cast<uint32_t>(ts.size()));
    for (ValType t : ts) u8(static_cast<uint8_t>(t));
  }
  void func_type(const FuncType& f) {
    types(f.params);
    types(f.results);
  }
  void limits(const Limits& l) {
    u64(l.min);
    u8(l.has_max);
    u64(l.max);
  }
  void konst(const ConstExpr& e) {
    u8(static_cast<uint8_t>(e.kind));
    u8(static_cast<uint8_t>(e.type));
    u32(e.index);
    u64(e.bits[0]);
    u64(e.bits[1]);
  }
};

struct Damaged {};

class In {
 public:
  In(const uint8_t* p, const uint8_t* end) : p_(p), end_(end) {}
  bool at_end() const { return p_ == end_; }
  void raw(void* out, size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) throw Damaged{};
    if (n == 0) return;
    std::memcpy(out, p_, n);
    p_ += n;
  }
  uint8_t u8() {
    uint8_t v;
    raw(&v, 1);
    return v;
  }
  uint32_t u32() {
    uint32_t v;
    raw(&v, 4);
    return v;
  }
  uint64_t u64() {
    uint64_t v;
    raw(&v, 8);
    return v;
  }
  // A count whose elements take at least `min_bytes` each.
  uint32_t count(size_t min_bytes) {
    uint32_t n = u32();
    if (min_bytes && n > static_cast<size_t>(end_ - p_) / min_bytes) throw Damaged{};
    return n;
  }
  std::string str() {
    uint32_t n = count(1);
    std::string s(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return s;
  }
  ValType valtype() {
    uint8_t b = u8();
    switch (b) {
      case 0x7F: case 0x7E: case 0x7D: case 0x7C: case 0x7B: case 0x70: case 0x6F:
        return static_cast<ValType>(b);
    }
    throw Damaged{};
  }
  std::vector<ValType> types() {
    uint32_t n = count(1);
    std::vector<ValType> ts;
    ts.reserve(n);
    for (uint32_t i = 0; i < n; ++i) ts.push_back(valtype());
    return ts;
  }
  FuncType func_type() {
    FuncType f;
    f.params = types();
    f.results = types();
    return f;
  }
  Limits limits() {
    Limits l;
    l.min = u64();
    l.has_max = u8() != 0;
    l.max = u64();
    return l;
  }
  ConstExpr konst() {
    ConstExpr e;
    uint8_t k = u8();
    if (k > 3) throw Damaged{};
    e.kind = static_cast<ConstExpr::Kind>(k);
    e.type = valtype();
    e.index = u32();
    e.bits[0] = u64();
    e.bits[1] = u64();
    return e;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace

std::vector<uint8_t> serialize_module(const Module& module) {
  const ModuleData& m = module.data();
  Out o;
  o.raw(kMagic, 4);
  o.u32(kFormatVersion);
  o.u64(kOpSetHash);
  o.u32(static_cast<uint32_t>(m.types.size()));
  for (size_t i = 0; i < m.types.size(); ++i) {
    o.func_type(m.types[i]);
    o.u32(m.type_canon[i]);
  }
  o.u32(static_cast<uint32_t>(m.imports.size()));
  for (const ImportDesc& d : m.imports) {
    o.str(d.module);
    o.str(d.name);
    o.u8(static_cast<uint8_t>(d.kind));
    o.func_type(d.func);
    o.u8(static_cast<uint8_t>(d.table.elem));
    o.limits(d.table.limits);
    o.limits(d.memory.limits);
    o.u8(static_cast<uint8_t>(d.global.type));
    o.u8(d.global.mut);
  }
  o.u32(static_cast<uint32_t>(m.func_types.size()));
  for (uint32_t t : m.func_types) o.u32(t);
  o.u32(m.imported_funcs);
  o.u32(static_cast<uint32_t>(m.tables.size()));
  for (const TableType& t : m.tables) {
    o.u8(static_cast<uint8_t>(t.elem));
    o.limits(t.limits);
  }
  o.u32(m.imported_tables);
  o.u32(static_cast<uint32_t>(m.memories.size()));
  for (const MemoryType& t : m.memories) o.limits(t.limits);
  o.u32(m.imported_memories);
  o.u32(static_cast<uint32_t>(m.global_types.size()));
  for (const GlobalType& g : m.global_types) {
    o.u8(static_cast<uint8_t>(g.type));
    o.u8(g.mut);
  }
  o.u32(m.imported_globals);
  o.u32(static_cast<uint32_t>(m.globals.size()));
  for (const GlobalDef& g : m.globals) {
    o.u8(static_cast<uint8_t>(g.type.type));
    o.u8(g.type.mut);
    o.konst(g.init);
  }
  o.u32(static_cast<uint32_t>(m.exports.size()));
  for (const ExportDesc& e : m.exports) {
    o.str(e.name);
    o.u8(static_cast<uint8_t>(e.kind));
    o.u32(e.index);
  }
  o.u8(m.has_start);
  o.u32(m.start);
  o.u32(static_cast<uint32_t>(m.elems.size()));
  for (const ElemSegment& s : m.elems) {
    o.u8(static_cast<uint8_t>(s.mode));
    o.u32(s.table);
    o.konst(s.offset);
    o.u8(static_cast<uint8_t>(s.type));
    o.u32(static_cast<uint32_t>(s.items.size()));
    for (const ConstExpr& e : s.items) o.konst(e);
  }
  o.u32(static_cast<uint32_t>(m.datas.size()));
  for (const DataSegment& s : m.datas) {
    o.u8(static_cast<uint8_t>(s.mode));
    o.u32(s.memory);
    o.konst(s.offset);
    o.u32(static_cast<uint32_t>(s.bytes.size()));
    o.raw(s.bytes.data(), s.bytes.size());
  }
  o.u8(m.has_data_count);
  o.u32(m.data_count);
  o.u32(static_cast<uint32_t>(m.bodies.size()));
  for (const FuncBody& b : m.bodies) {
    o.u32(b.type_index);
    o.u32(b.param_slots);
    o.u32(b.local_slots);
    o.u32(b.result_slots);
    o.u32(b.max_stack_slots);
    std::vector<Instr> portable = unthread_code(b.code);
    o.u32(static_cast<uint32_t>(portable.size()));
    o.raw(portable.data(), portable.size() * sizeof(Instr));
  }
  return std::move(o.bytes);
}

std::expected<Module, Error> deserialize_module(std::span<const uint8_t> bytes) {
  auto damaged = [] { return std::unexpected(Error{ErrorKind::Malformed, "damaged compiled module"}); };
  try {
    In in(bytes.data(), bytes.data() + bytes.size());
    char magic[4];
    in.raw(magic, 4);
    if (std::memcmp(magic, kMagic, 4) != 0) return damaged();
    if (in.u32() != kFormatVersion || in.u64() != kOpSetHash)
      return std::unexpected(Error{ErrorKind::Malformed, "compiled module from another runtime version"});
    auto m = std::make_shared<ModuleData>();
    uint32_t n = in.count(9);
    for (uint32_t i = 0; i < n; ++i) {
      m->types.push_back(in.func_type());
      uint32_t canon = in.u32();
      if (canon > i) throw Damaged{};
      m->type_canon.push_back(canon);
    }
    n = in.count(8);
    for (uint32_t i = 0; i < n; ++i) {
      ImportDesc d;
      d.module = in.str();
      d.name = in.str();
      uint8_t k = in.u8();
      if (k > 3) throw Damaged{};
      d.kind = static_cast<ExternKind>(k);
      d.func = in.func_type();
      d.table.elem = in.valtype();
      d.table.limits = in.limits();
      d.memory.limits = in.limits();
      d.global.type = in.valtype();
      d.global.mut = in.u8() != 0;
      m->imports.push_back(std::move(d));
    }
    n = in.count(4);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t t = in.u32();
      if (t >= m->types.size()) throw Damaged{};
      m->func_types.push_back(t);
    }
    m->imported_funcs = in.u32();
    n = in.count(18);
    for (uint32_t i = 0; i < n; ++i) {
      TableType t;
      t.elem = in.valtype();
      t.limits = in.limits();
      m->tables.push_back(t);
    }
    m->imported_tables = in.u32();
    n = in.count(17);
    for (uint32_t i = 0; i < n; ++i) m->memories.push_back(MemoryType{in.limits()});
    m->imported_memories = in.u32();
    n = in.count(2);
    for (uint32_t i = 0; i < n; ++i) {
      GlobalType g;
      g.type = in.valtype();
      g.mut = in.u8() != 0;
      m->global_types.push_back(g);
    }
    m->imported_globals = in.u32();
    n = in.count(24);
    for (uint32_t i = 0; i < n; ++i) {
      GlobalDef g;
      g.type.type = in.valtype();
      g.type.mut = in.u8() != 0;
      g.init = in.konst();
      m->globals.push_back(g);
    }
    n = in.count(9);
    for (uint32_t i = 0; i < n; ++i) {
      ExportDesc e;
      e.name = in.str();
      uint8_t k = in.u8();
      if (k > 3) throw Damaged{};
      e.kind = static_cast<ExternKind>(k);
      e.index = in.u32();
      m->exports.push_back(std::move(e));
    }
    m->has_start = in.u8() != 0;
    m->start = in.u32();
    n = in.count(32);
    for (uint32_t i = 0; i < n; ++i) {
      ElemSegment s;
      uint8_t mode = in.u8();
      if (mode > 2) throw Damaged{};
      s.mode = static_cast<SegmentMode>(mode);
      s.table = in.u32();
      s.offset = in.konst();
      s.type = in.valtype();
      uint32_t k = in.count(22);
      for (uint32_t j = 0; j < k; ++j) s.items.push_back(in.konst());
      m->elems.push_back(std::move(s));
    }
    n = in.count(31);
    for (uint32_t i = 0; i < n; ++i) {
      DataSegment s;
      uint8_t mode = in.u8();
      if (mode > 2) throw Damaged{};
      s.mode = static_cast<SegmentMode>(mode);
      s.memory = in.u32();
      s.offset = in.konst();
      uint32_t len = in.count(1);
      s.bytes.resize(len);
      in.raw(s.bytes.data(), len);
      m->datas.push_back(std::move(s));
    }
    m->has_data_count = in.u8() != 0;
    m->data_count = in.u32();
    n = in.count(24);
    for (uint32_t i = 0; i < n; ++i) {
      FuncBody b;
      b.type_index = in.u32();
      b.param_slots = in.u32();
      b.local_slots = in.u32();
      b.result_slots = in.u32();
      b.max_stack_slots = in.u32();
      uint32_t len = in.count(sizeof(Instr));
      b.code.resize(len);
      in.raw(b.code.data(), len * sizeof(Instr));
      if (b.type_index >= m->types.size() || b.param_slots > b.local_slots || b.code.empty() ||
          !ends_call(b.code.back().op))
        throw Damaged{};
      b.entry_bytes = entry_bytes_of(b);
      // Operation numbers index the dispatch table; the 16-byte immediates
      // of v128.const and i8x16.shuffle are data.
      for (size_t k = 0; k < b.code.size(); ++k) {
        Op op = b.code[k].op;
        if (static_cast<uint32_t>(op) >= static_cast<uint32_t>(Op::Count)) throw Damaged{};
        if (has_data_word(b.code[k])) ++k;
      }
      m->bodies.push_back(std::move(b));
    }
    if (!in.at_end()) return damaged();
    // Cross-references the interpreter relies on without checking.
    if (m->imported_funcs > m->func_types.size() || m->func_types.size() - m->imported_funcs != m->bodies.size() ||
        m->imported_tables > m->tables.size() || m->imported_memories > m->memories.size() ||
        m->imported_globals > m->global_types.size() ||
        m->global_types.size() - m->imported_globals != m->globals.size() || m->memories.size() > 1)
      return damaged();
    for (const ExportDesc& e : m->exports) {
      size_t limit = e.kind == ExternKind::Func     ? m->func_types.size()
                     : e.kind == ExternKind::Table  ? m->tables.size()
                     : e.kind == ExternKind::Memory ? m->memories.size()
                                                    : m->global_types.size();
      if (e.index >= limit) return damaged();
    }
    if (m->has_start && m->start >= m->func_types.size()) return damaged();
    jit_compile_module(*m);
    for (FuncBody& b : m->bodies) thread_code(b.code);
    return Module(std::move(m));
  } catch (const Damaged&) {
    return damaged();
  } catch (const std::bad_alloc&) {
    return damaged();
  }
}

}  // namespace novra::wasm
