// Binary decoder: sections, module-level validation, then function bodies
// compiled by compile_function.
#include <fmt/format.h>

#include <set>
#include <unordered_set>

#include "novra-wasm/compile.hpp"
#include "novra-wasm/jit/jit.hpp"
#include "novra-wasm/module_data.hpp"
#include "novra-wasm/reader.hpp"
#include "novra-wasm/runtime.hpp"

namespace novra::wasm {
namespace detail {

namespace {

// Decodes a WebAssembly binary in one forward pass into a ModuleData and wraps that as a Module.
// Small read functions parse single types; Decoder::run cuts the input into sections and hands
// each to a method that appends to the shared m_. Index checks compare against what has been
// appended so far, so they rely on the section order that run enforces. m_refs_ gathers function
// indices from exports, elements and constant expressions until the code section, whose bodies are
// compiled against it. decode_module then runs the machine-code tier, threads the bodies and turns
// exceptions into an Error.
ValType read_valtype(Reader& r) {
  uint8_t b = r.u8();
  switch (b) {
    case 0x7F: case 0x7E: case 0x7D: case 0x7C: case 0x7B: case 0x70: case 0x6F:
      return static_cast<ValType>(b);
  }
  malformed("malformed value type");
}

ValType read_reftype(Reader& r) {
  uint8_t b = r.u8();
  if (b == 0x70 || b == 0x6F) return static_cast<ValType>(b);
  malformed("malformed reference type");
}

// Flag 0 means a minimum alone, 1 a minimum and a maximum. Whether min exceeds max is left to the
// callers, and is_memory only picks the error text.
Limits read_limits(Reader& r, bool is_memory) {
  uint8_t flag = r.u8();
  if (flag > 1) malformed(is_memory ? "integer too large" : "integer representation too long");
  Limits l;
  l.min = r.u32();
  if (flag == 1) {
    l.has_max = true;
    l.max = r.u32();
  }
  return l;
}

TableType read_table_type(Reader& r) {
  TableType t;
  t.elem = read_reftype(r);
  t.limits = read_limits(r, false);
  if (t.limits.has_max && t.limits.min > t.limits.max) invalid("size minimum must not be greater than maximum");
  return t;
}

MemoryType read_memory_type(Reader& r) {
  MemoryType m;
  m.limits = read_limits(r, true);
  // The page cap is tested before min against max, so a memory with min 70000 and max 1 is
  // reported as too large, not as badly ordered.
  if (m.limits.min > kMaxPages) invalid("memory size must be at most 65536 pages (4GiB)");
  if (m.limits.has_max && m.limits.max > kMaxPages) invalid("memory size must be at most 65536 pages (4GiB)");
  if (m.limits.has_max && m.limits.min > m.limits.max) invalid("size minimum must not be greater than maximum");
  return m;
}

GlobalType read_global_type(Reader& r) {
  GlobalType g;
  g.type = read_valtype(r);
  uint8_t m = r.u8();
  if (m > 1) malformed("malformed mutability");
  g.mut = m == 1;
  return g;
}

// Good for one run: m_ is filled by appending, so a second run would add everything again.
class Decoder {
 public:
  explicit Decoder(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  std::shared_ptr<ModuleData> run() {
    Reader r(bytes_.data(), bytes_.data() + bytes_.size());
    // The length test comes first so that memcmp cannot read past the input. The magic starts with
    // a NUL byte, hence a comparison by length and not as a C string.
    if (r.remaining() < 4 || std::memcmp(r.pos(), "\0asm", 4) != 0) malformed("magic header not detected");
    r.skip(4);
    if (r.remaining() < 4) malformed("unexpected end");
    if (r.fixed32() != 1) malformed("unknown binary version");

    int last_order = 0;
    bool saw_func = false, saw_code = false;
    uint32_t func_decl_count = 0;
    while (!r.at_end()) {
      uint8_t id = r.u8();
      uint32_t size = r.u32();
      if (size > r.remaining()) malformed("length out of bounds");
      // Each section gets its own Reader, bounded by the declared size, and r moves past it at
      // once. A section method thus cannot read into the next section, and the loop goes on from
      // the right place however much it consumed.
      Reader s(r.pos(), r.pos() + size);
      r.skip(size);
      if (id == 0) {
        s.name();  // custom section: only its name must be well formed
        // Skips the order and size checks below, so custom sections may stand anywhere, repeat,
        // and hold any bytes after the name.
        continue;
      }
      // Maps a section id to its required rank, as ids are not in file order: data count (id 12)
      // has rank 10, code (id 10) rank 11 and data (id 11) rank 12. The data count is therefore
      // known before any body is compiled.
      static constexpr int kOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 10};
      if (id > 12) malformed("malformed section id");
      int order = kOrder[id];
      // With <= rather than <, a repeated section is rejected as well as one out of order.
      if (order <= last_order) malformed("unexpected content after last section");
      last_order = order;
      switch (id) {
        case 1: types(s); break;
        case 2: imports(s); break;
        case 3:
          saw_func = true;
          func_decl_count = functions(s);
          break;
        case 4: tables(s); break;
        case 5: memories(s); break;
        case 6: globals(s); break;
        case 7: exports(s); break;
        case 8: start(s); break;
        case 9: elems(s); break;
        case 12:
          m_->has_data_count = true;
          m_->data_count = s.u32();
          break;
        case 10:
          saw_code = true;
          code(s, func_decl_count);
          break;
        case 11: datas(s); break;
      }
      if (!s.at_end()) malformed("section size mismatch");
    }
    // code() compares the counts itself when there is a code section; this catches functions
    // declared with no code section at all.
    if (!saw_code && saw_func && func_decl_count != 0) malformed("function and code section have inconsistent lengths");
    // Has to wait for the end of the loop, since the data section follows the count. With no data
    // section, only a count of 0 passes.
    if (m_->has_data_count && m_->data_count != m_->datas.size())
      malformed("data count and data section have inconsistent lengths");
    return m_;
  }

 private:
  void types(Reader& r) {
    uint32_t n = r.count(3);
    m_->types.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      if (r.u8() != 0x60) malformed("integer representation too long");
      FuncType t;
      uint32_t np = r.count();
      for (uint32_t k = 0; k < np; ++k) t.params.push_back(read_valtype(r));
      uint32_t nr = r.count();
      for (uint32_t k = 0; k < nr; ++k) t.results.push_back(read_valtype(r));
      // type_canon gives the lowest index with an equal signature, so types A, B, A get 0, 1, 0.
      // Two type indices then mean the same signature exactly when their canonical indices match.
      uint32_t canon = i;
      for (uint32_t k = 0; k < i; ++k)
        if (m_->types[k] == t) {
          canon = k;
          break;
        }
      m_->types.push_back(std::move(t));
      m_->type_canon.push_back(canon);
    }
  }

  uint32_t type_index(Reader& r) {
    uint32_t t = r.u32();
    if (t >= m_->types.size()) invalid(fmt::format("unknown type {}", t));
    return t;
  }

  // Imports take the lowest indices of each index space, because this section comes before those
  // that define functions, tables, memories and globals. An index below the matching imported_
  // count is therefore an import.
  void imports(Reader& r) {
    uint32_t n = r.count(4);
    for (uint32_t i = 0; i < n; ++i) {
      ImportDesc d;
      d.module = r.name();
      d.name = r.name();
      uint8_t kind = r.u8();
      switch (kind) {
        case 0: {
          d.kind = ExternKind::Func;
          uint32_t t = type_index(r);
          d.func = m_->types[t];
          m_->func_types.push_back(t);
          ++m_->imported_funcs;
          break;
        }
        case 1:
          d.kind = ExternKind::Table;
          d.table = read_table_type(r);
          m_->tables.push_back(d.table);
          ++m_->imported_tables;
          break;
        case 2:
          d.kind = ExternKind::Memory;
          d.memory = read_memory_type(r);
          m_->memories.push_back(d.memory);
          ++m_->imported_memories;
          break;
        case 3:
          d.kind = ExternKind::Global;
          d.global = read_global_type(r);
          m_->global_types.push_back(d.global);
          ++m_->imported_globals;
          break;
        default:
          malformed("malformed import kind");
      }
      m_->imports.push_back(std::move(d));
    }
    if (m_->memories.size() > 1) invalid("multiple memories");
  }

  // Appends after the imported functions, so declaration i becomes function imported_funcs + i.
  // The returned count is what code() must match.
  uint32_t functions(Reader& r) {
    uint32_t n = r.count(1);
    for (uint32_t i = 0; i < n; ++i) m_->func_types.push_back(type_index(r));
    return n;
  }

  void tables(Reader& r) {
    uint32_t n = r.count(3);
    for (uint32_t i = 0; i < n; ++i) m_->tables.push_back(read_table_type(r));
  }

  void memories(Reader& r) {
    uint32_t n = r.count(2);
    for (uint32_t i = 0; i < n; ++i) m_->memories.push_back(read_memory_type(r));
    // Counts imported and defined memories together, so one of each also fails.
    if (m_->memories.size() > 1) invalid("multiple memories");
  }

  // One constant instruction and `end`; `globals_visible` is how many
  // globals it may read (the imported ones).
  ConstExpr const_expr(Reader& r, ValType expected) {
    ConstExpr e;
    uint8_t op = r.u8();
    switch (op) {
      case 0x41:
        e.type = ValType::I32;
        // The cast to unsigned stops sign extension: -1 is stored as 0xFFFFFFFF with the upper
        // half of the word zero.
        e.bits[0] = static_cast<uint32_t>(r.s32());
        break;
      case 0x42:
        e.type = ValType::I64;
        e.bits[0] = static_cast<uint64_t>(r.s64());
        break;
      case 0x43:
        e.type = ValType::F32;
        // Floats are kept as raw bits and never pass through a float value, so NaN payloads
        // survive.
        e.bits[0] = r.fixed32();
        break;
      case 0x44:
        e.type = ValType::F64;
        e.bits[0] = r.fixed64();
        break;
      case 0xFD: {
        uint32_t sub = r.u32();
        if (sub != 12) invalid("constant expression required");
        e.type = ValType::V128;
        r.bytes(e.bits, 16);
        break;
      }
      case 0xD0:
        e.kind = ConstExpr::Kind::RefNull;
        e.type = read_reftype(r);
        break;
      case 0xD2:
        e.kind = ConstExpr::Kind::RefFunc;
        e.type = ValType::FuncRef;
        e.index = r.u32();
        if (e.index >= m_->func_types.size()) invalid(fmt::format("unknown function {}", e.index));
        // Makes the function one that ref.func may name inside bodies. The bounds check above can
        // rely on func_types being complete, as imports and functions come before every section
        // with constant expressions.
        m_refs_.insert(e.index);
        break;
      case 0x23: {
        e.kind = ConstExpr::Kind::GlobalGet;
        e.index = r.u32();
        // Tested against imported_globals, not global_types.size(), which grows while globals()
        // runs. An initializer thus cannot read a global defined earlier in the same section.
        if (e.index >= m_->imported_globals) invalid(fmt::format("unknown global {}", e.index));
        const GlobalType& g = m_->global_types[e.index];
        if (g.mut) invalid("constant expression required");
        e.type = g.type;
        break;
      }
      case 0x0B:
        // An `end` straight away is an empty expression that leaves no value.
        invalid("type mismatch");
      default:
        invalid("constant expression required");
    }
    if (r.at_end()) malformed("unexpected end");
    uint8_t end = r.u8();
    if (end != 0x0B) {
      // Either way the module is rejected; only the message differs. `i32.const 1; i32.const 2;
      // end` meets 0x41 here and reports "constant expression required".
      if (end == 0x6A || end == 0x6B || end == 0x7C || end == 0x7D || end == 0x41 || end == 0x23)
        invalid("constant expression required");
      invalid("type mismatch");
    }
    if (e.type != expected) invalid("type mismatch");
    return e;
  }

  void globals(Reader& r) {
    uint32_t n = r.count(4);
    for (uint32_t i = 0; i < n; ++i) {
      GlobalDef g;
      g.type = read_global_type(r);
      g.init = const_expr(r, g.type.type);
      // global_types covers imported and defined globals, while m_->globals holds the defined ones
      // alone, so global x has its initializer at x - imported_globals.
      m_->global_types.push_back(g.type);
      m_->globals.push_back(g);
    }
  }

  void exports(Reader& r) {
    uint32_t n = r.count(3);
    std::set<std::string, std::less<>> names;
    for (uint32_t i = 0; i < n; ++i) {
      ExportDesc e;
      e.name = r.name();
      uint8_t kind = r.u8();
      // Checked before the cast, since the switch below has no default to catch an unknown kind.
      if (kind > 3) malformed("malformed export kind");
      e.kind = static_cast<ExternKind>(kind);
      e.index = r.u32();
      switch (e.kind) {
        case ExternKind::Func:
          if (e.index >= m_->func_types.size()) invalid(fmt::format("unknown function {}", e.index));
          m_refs_.insert(e.index);
          break;
        case ExternKind::Table:
          if (e.index >= m_->tables.size()) invalid(fmt::format("unknown table {}", e.index));
          break;
        case ExternKind::Memory:
          if (e.index >= m_->memories.size()) invalid(fmt::format("unknown memory {}", e.index));
          break;
        case ExternKind::Global:
          if (e.index >= m_->global_types.size()) invalid(fmt::format("unknown global {}", e.index));
          break;
      }
      // One set serves all kinds, so a function and a memory cannot share a name. insert copies
      // the name, which leaves e free to be moved afterwards.
      if (!names.insert(e.name).second) invalid("duplicate export name");
      m_->exports.push_back(std::move(e));
    }
  }

  void start(Reader& r) {
    uint32_t f = r.u32();
    if (f >= m_->func_types.size()) invalid(fmt::format("unknown function {}", f));
    // Two steps: function index to type index, then type index to signature. The start function
    // must take and return nothing.
    const FuncType& t = m_->types[m_->func_types[f]];
    if (!t.params.empty() || !t.results.empty()) invalid("start function");
    m_->has_start = true;
    m_->start = f;
  }

  uint32_t func_index(Reader& r) {
    uint32_t f = r.u32();
    if (f >= m_->func_types.size()) invalid(fmt::format("unknown function {}", f));
    m_refs_.insert(f);
    return f;
  }

  void elems(Reader& r) {
    uint32_t n = r.count(1);
    for (uint32_t i = 0; i < n; ++i) {
      ElemSegment seg;
      uint32_t flags = r.u32();
      if (flags > 7) malformed("malformed elements segment kind");
      // Bit 0 set means not active. Bit 1 then tells declarative from passive, but for an active
      // segment it says that a table index follows. Bit 2 selects expressions over plain function
      // indices. So 2 is active with an explicit table, 3 declarative, and 5 passive with
      // expressions.
      bool passive_or_decl = flags & 1;
      bool explicit_table = flags & 2;
      bool uses_exprs = flags & 4;
      if (!passive_or_decl) {
        seg.mode = SegmentMode::Active;
        if (explicit_table) seg.table = r.u32();
        // Also tests the default table index, so an active segment in a module without tables is
        // rejected.
        if (seg.table >= m_->tables.size()) invalid(fmt::format("unknown table {}", seg.table));
        seg.offset = const_expr(r, ValType::I32);
      } else {
        seg.mode = explicit_table ? SegmentMode::Declarative : SegmentMode::Passive;
      }
      // Flags 0 and 4 carry no type or kind byte and keep the segment's default type.
      if (passive_or_decl || explicit_table) {
        if (uses_exprs) {
          seg.type = read_reftype(r);
        } else {
          if (r.u8() != 0x00) malformed("malformed element kind");
          seg.type = ValType::FuncRef;
        }
      }
      uint32_t count = r.count(1);
      seg.items.reserve(count);
      for (uint32_t k = 0; k < count; ++k) {
        if (uses_exprs) {
          seg.items.push_back(const_expr(r, seg.type));
        } else {
          // A plain index is stored as a ref.func expression, so both encodings yield the same
          // kind of item.
          ConstExpr e;
          e.kind = ConstExpr::Kind::RefFunc;
          e.type = ValType::FuncRef;
          e.index = func_index(r);
          seg.items.push_back(e);
        }
      }
      if (seg.mode == SegmentMode::Active && m_->tables[seg.table].elem != seg.type) invalid("type mismatch");
      m_->elems.push_back(std::move(seg));
    }
  }

  void code(Reader& r, uint32_t declared) {
    uint32_t n = r.count(2);
    if (n != declared) malformed("function and code section have inconsistent lengths");
    m_->bodies.resize(n);
    // All bodies are located before any is compiled, because a call may be redirected to a
    // function whose body comes later.
    std::vector<Reader> bodies;
    bodies.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t size = r.u32();
      if (size > r.remaining()) malformed("unexpected end of section or function");
      bodies.emplace_back(r.pos(), r.pos() + size);
      r.skip(size);
    }
    // Indexed by function index, imports included. Imports have no body, so their entries stay
    // UINT32_MAX.
    std::vector<uint32_t> direct(m_->func_types.size(), UINT32_MAX);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t func = m_->imported_funcs + i;
      // forward_target takes its Reader by value, so bodies[i] still stands at the start of the
      // body when compile_function reads it.
      direct[func] = forward_target(*m_, func, bodies[i]);
    }
    resolve_forwarders(direct);
    // m_refs_ is complete by now: exports, globals and elements all rank before code.
    for (uint32_t i = 0; i < n; ++i)
      compile_function(*m_, m_refs_, direct, m_->imported_funcs + i, bodies[i], m_->bodies[i]);
  }

  void datas(Reader& r) {
    uint32_t n = r.count(1);
    for (uint32_t i = 0; i < n; ++i) {
      DataSegment seg;
      uint32_t flags = r.u32();
      if (flags > 2) malformed("malformed data segment kind");
      // Flag 1 is passive, with neither memory nor offset. Flags 0 and 2 are active, and only 2
      // names its memory; the check below covers the default index too, so an active segment needs
      // a memory.
      if (flags == 1) {
        seg.mode = SegmentMode::Passive;
      } else {
        if (flags == 2) seg.memory = r.u32();
        if (seg.memory >= m_->memories.size()) invalid(fmt::format("unknown memory {}", seg.memory));
        seg.offset = const_expr(r, ValType::I32);
      }
      uint32_t len = r.count(1);
      const uint8_t* p = r.skip(len);
      // Copies the bytes, so the segment does not depend on the input buffer.
      seg.bytes.assign(p, p + len);
      m_->datas.push_back(std::move(seg));
    }
  }

  // A view, not a copy: the caller's buffer must stay alive while run() reads it.
  std::span<const uint8_t> bytes_;
  std::shared_ptr<ModuleData> m_ = std::make_shared<ModuleData>();
  std::unordered_set<uint32_t> m_refs_;
};

}  // namespace
}  // namespace detail

std::expected<Module, Error> decode_module(std::span<const uint8_t> bytes) {
  try {
    detail::Decoder d(bytes);
    std::shared_ptr<detail::ModuleData> m = d.run();
    // Must come before the loop below, which rewrites each body's code in place from the portable
    // encoding that this tier reads.
    detail::jit_compile_module(*m);
    for (detail::FuncBody& b : m->bodies) detail::thread_code(b.code);
    return Module(std::move(m));
  } catch (const detail::DecodeFailure& f) {
    return std::unexpected(Error{f.kind, f.message});
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error{ErrorKind::Malformed, "module too large"});
  } catch (const std::exception& e) {
    return std::unexpected(Error{ErrorKind::Malformed, e.what()});
  }
}

}  // namespace novra::wasm
