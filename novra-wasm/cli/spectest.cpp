// `novra-wasm spectest DIR`: runs the JSON command files that wast2json
// writes for the core test scripts, against this runtime.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "novra-wasm/cli/commands.hpp"
#include "novra-wasm/runtime.hpp"
#include "novra-core/try.hpp"

namespace novra::wasm::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Counts for one command file, summed over all files at the end. Successful `module`, `register`
// and `action` commands add to none of them.
struct Tally {
  int passed = 0;
  int failed = 0;
  int skipped = 0;  // text-form modules, which wast2json does not turn into binaries
};

// An expected value: either exact, or a NaN class, per lane for v128.
struct Expect {
  ValType type = ValType::I32;
  std::string lane_type;              // v128 only
  std::vector<std::string> lanes;     // v128 only
  std::string value;                  // scalars and references ("" = any non-null reference)
  // False when the JSON has no "value" key; a reference then only has to be non-null.
  bool has_value = true;
};

// Text without a leading number, or a number past 64 bits, throws; Script::run records that as a
// failed command.
uint64_t parse_u64(const std::string& s) { return std::stoull(s, nullptr, 10); }

ValType type_named(const std::string& t) {
  if (t == "i32") return ValType::I32;
  if (t == "i64") return ValType::I64;
  if (t == "f32") return ValType::F32;
  if (t == "f64") return ValType::F64;
  if (t == "v128") return ValType::V128;
  if (t == "funcref") return ValType::FuncRef;
  if (t == "externref") return ValType::ExternRef;
  throw std::runtime_error("unknown value type " + t);
}

// Writes lane i at byte i * w, so i16 lane 3 lands in bytes 6 and 7. Copying the low w bytes of
// `bits` this way relies on a little-endian host. Lane types not named here, such as i64 and f64,
// take 8 bytes.
void put_lane(V128& v, const std::string& lane_type, size_t i, uint64_t bits) {
  size_t w = lane_type == "i8" ? 1 : lane_type == "i16" ? 2 : (lane_type == "i32" || lane_type == "f32") ? 4 : 8;
  std::memcpy(v.bytes + i * w, &bits, w);
}

// Builds an argument from its JSON form, where numbers are decimal strings of the unsigned bit
// pattern. "4294967295" as i32 becomes -1, and "1065353216" as f32 becomes 1.0, so NaN payloads
// and signed zeros arrive unchanged.
Value parse_value(const json& j) {
  ValType t = type_named(j.at("type").get<std::string>());
  switch (t) {
    case ValType::I32: return Value::i32(static_cast<int32_t>(static_cast<uint32_t>(parse_u64(j.at("value")))));
    case ValType::I64: return Value::i64(static_cast<int64_t>(parse_u64(j.at("value"))));
    case ValType::F32: return Value::f32_bits(static_cast<uint32_t>(parse_u64(j.at("value"))));
    case ValType::F64: return Value::f64_bits(parse_u64(j.at("value")));
    case ValType::V128: {
      V128 v;
      std::string lt = j.at("lane_type");
      const json& lanes = j.at("value");
      // Each lane is its own decimal string, and its index gives its place in the vector.
      for (size_t i = 0; i < lanes.size(); ++i) put_lane(v, lt, i, parse_u64(lanes[i].get<std::string>()));
      return Value::vec(v);
    }
    case ValType::FuncRef:
    case ValType::ExternRef: {
      std::string s = j.at("value");
      if (s == "null") return Value::null_ref(t);
      if (t == ValType::ExternRef) return Value::externref(parse_u64(s));
      throw std::runtime_error("funcref arguments must be null");
    }
  }
  return {};
}

// Values stay as text here because an expected float may be a NaN class name instead of a number;
// matches parses them once the type is known.
Expect parse_expect(const json& j) {
  Expect e;
  e.type = type_named(j.at("type").get<std::string>());
  if (e.type == ValType::V128) {
    e.lane_type = j.at("lane_type");
    for (const json& l : j.at("value")) e.lanes.push_back(l.get<std::string>());
    return e;
  }
  if (!j.contains("value")) {
    e.has_value = false;
    return e;
  }
  e.value = j.at("value").get<std::string>();
  return e;
}

// Compares bit patterns, so +0 and -0 differ. A canonical NaN may have either sign but no other
// payload bits; an arithmetic NaN needs only the exponent and the top mantissa bit set. For f32,
// 0xFFC00000 passes both classes, while 0x7FC00001 passes only the arithmetic one.
bool float_matches(const std::string& want, uint64_t bits, bool is64) {
  if (want == "nan:canonical")
    return is64 ? (bits & 0x7FFFFFFFFFFFFFFFull) == 0x7FF8000000000000ull : (bits & 0x7FFFFFFFu) == 0x7FC00000u;
  if (want == "nan:arithmetic")
    return is64 ? (bits & 0x7FF8000000000000ull) == 0x7FF8000000000000ull : (bits & 0x7FC00000u) == 0x7FC00000u;
  return bits == parse_u64(want);
}

bool matches(const Expect& e, const Value& v) {
  if (v.type != e.type) return false;
  switch (e.type) {
    // Both sides are cut to 32 bits, so whatever the upper half of the value's storage holds does
    // not matter.
    case ValType::I32: return static_cast<uint32_t>(v.bits) == static_cast<uint32_t>(parse_u64(e.value));
    case ValType::I64: return v.bits == parse_u64(e.value);
    case ValType::F32: return float_matches(e.value, static_cast<uint32_t>(v.bits), false);
    case ValType::F64: return float_matches(e.value, v.bits, true);
    case ValType::V128: {
      size_t w = e.lane_type == "i8" ? 1 : e.lane_type == "i16" ? 2 : (e.lane_type == "i32" || e.lane_type == "f32") ? 4 : 8;
      for (size_t i = 0; i < e.lanes.size(); ++i) {
        // Must start at zero: the copy fills only w bytes, and the comparison below looks at all
        // eight.
        uint64_t bits = 0;
        std::memcpy(&bits, v.v128.bytes + i * w, w);
        if (e.lane_type == "f32" || e.lane_type == "f64") {
          // NaN classes are judged lane by lane, so one vector may mix exact lanes and NaN lanes.
          if (!float_matches(e.lanes[i], bits, w == 8)) return false;
        } else {
          uint64_t want = parse_u64(e.lanes[i]);
          // Shifting a 64-bit value by 64 is undefined, so the 8-byte lane gets its mask
          // separately. For w = 2 the mask is 0xFFFF.
          uint64_t mask = w == 8 ? ~0ull : ((1ull << (w * 8)) - 1);
          if ((want & mask) != bits) return false;
        }
      }
      return true;
    }
    case ValType::FuncRef:
    case ValType::ExternRef:
      if (!e.has_value) return !v.ref_null;
      if (e.value == "null") return v.ref_null;
      // Only an externref can be compared by value; a funcref expectation must be either null or
      // without a value.
      return !v.ref_null && e.type == ValType::ExternRef && v.bits == parse_u64(e.value);
  }
  return false;
}

// Text for failure messages. Floats are shown as hex bits because two different NaNs would look
// alike as numbers.
std::string show(const Value& v) {
  switch (v.type) {
    case ValType::I32: return fmt::format("i32:{}", static_cast<uint32_t>(v.bits));
    case ValType::I64: return fmt::format("i64:{}", v.bits);
    case ValType::F32: return fmt::format("f32:{:#x}", static_cast<uint32_t>(v.bits));
    case ValType::F64: return fmt::format("f64:{:#x}", v.bits);
    case ValType::V128: {
      std::string s = "v128:";
      for (uint8_t b : v.v128.bytes) s += fmt::format("{:02x}", b);
      return s;
    }
    case ValType::FuncRef: return v.ref_null ? "funcref:null" : "funcref";
    case ValType::ExternRef: return v.ref_null ? "externref:null" : fmt::format("externref:{}", v.bits);
  }
  return "?";
}

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The host module every script may import from.
Imports spectest_imports() {
  Imports im;
  // The parameter types matter for matching a script's imports; the body ignores its arguments and
  // returns no results.
  auto print = [](std::vector<ValType> params) {
    return Function::host(FuncType{std::move(params), {}},
                          [](HostCall&, std::span<const Value>, std::span<Value>) -> std::expected<void, Error> {
                            return {};
                          });
  };
  auto add_fn = [&](const char* name, std::vector<ValType> params) {
    Extern e;
    e.kind = ExternKind::Func;
    e.func = print(std::move(params));
    im.add("spectest", name, e);
  };
  add_fn("print", {});
  add_fn("print_i32", {ValType::I32});
  add_fn("print_i64", {ValType::I64});
  add_fn("print_f32", {ValType::F32});
  add_fn("print_f64", {ValType::F64});
  add_fn("print_i32_f32", {ValType::I32, ValType::F32});
  add_fn("print_f64_f64", {ValType::F64, ValType::F64});
  auto add_global = [&](const char* name, Value v) {
    Extern e;
    e.kind = ExternKind::Global;
    // The global's type is taken from the value, so the two cannot disagree.
    e.global = Global::create(GlobalType{v.type, false}, v);
    im.add("spectest", name, e);
  };
  add_global("global_i32", Value::i32(666));
  add_global("global_i64", Value::i64(666));
  add_global("global_f32", Value::f32(666.6f));
  add_global("global_f64", Value::f64(666.6));
  Extern t;
  t.kind = ExternKind::Table;
  // A new table and memory are made on each call, so what one script writes there is not seen by
  // the next script.
  t.table = *Table::create(TableType{ValType::FuncRef, Limits{10, true, 20}});
  im.add("spectest", "table", t);
  Extern m;
  m.kind = ExternKind::Memory;
  m.memory = *Memory::create(MemoryType{Limits{1, true, 2}});
  im.add("spectest", "memory", m);
  return im;
}

class Script {
 public:
  // Each script gets its own import set. Copying is deleted below because the destructor releases
  // owners on shared objects, which a second copy would still be using.
  Script(fs::path dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)), imports_(spectest_imports()) {}
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  // Instances that wrote into a shared table or global are kept alive by it,
  // and hold it in turn: break those cycles when the script is done.
  ~Script() {
    // The body runs before the members are destroyed, so loaded_ and imports_ are still whole
    // here. Walking loaded_ also reaches instances that are no longer current or named.
    for (const auto& inst : loaded_)
      for (const ExportDesc& e : inst->module().exports()) {
        auto x = inst->find_export(e.name);
        if (x && x->table) x->table->release_owners();
        if (x && x->global) x->global->release_owners();
      }
    // The host's table is handled separately, since a module may have written into it without
    // exporting it.
    if (const Extern* t = imports_.find("spectest", "table")) t->table->release_owners();
  }

  Tally run(const json& doc, bool verbose) {
    verbose_ = verbose;
    for (const json& c : doc.at("commands")) {
      // The try sits inside the loop, so a command that throws counts as one failure and the
      // commands after it still run.
      try {
        command(c);
      } catch (const std::exception& ex) {
        fail(c, std::string("runner error: ") + ex.what());
      }
    }
    return tally_;
  }

 private:
  void pass() { ++tally_.passed; }
  void fail(const json& c, const std::string& why) {
    ++tally_.failed;
    // The fallback values let a command without a line or type still be reported.
    if (verbose_) fmt::print("  {}:{}: {}: {}\n", name_, c.value("line", 0), c.value("type", std::string("?")), why);
  }

  std::expected<std::shared_ptr<Instance>, Error> load(const std::string& file) {
    std::vector<uint8_t> bytes = read_file(dir_ / file);
    auto mod = TRY(decode_module(bytes));
    // Round-trip through the cache form, so every script also checks it.
    auto again = deserialize_module(serialize_module(mod));
    if (!again) return std::unexpected(Error{ErrorKind::Malformed, "serialised form: " + again.error().message});
    // The round-tripped module is the one instantiated, so every later assertion runs on the
    // deserialised form and not on the first decode.
    return instantiate(*again, imports_);
  }

  // Finds the instance an action addresses: the one named in the action, or else the latest
  // module. It throws when there is none, which run turns into a failure.
  std::shared_ptr<Instance> target(const json& action) {
    if (action.contains("module")) {
      auto it = named_.find(action.at("module").get<std::string>());
      if (it == named_.end()) throw std::runtime_error("unknown module " + action.at("module").get<std::string>());
      return it->second;
    }
    if (!current_) throw std::runtime_error("no current module");
    return current_;
  }

  // Runs an action: "get" reads an exported global, and any other type is treated as a call.
  // Runtime errors such as traps come back in the expected for the caller to judge, while a bad
  // script reference throws.
  std::expected<std::vector<Value>, Error> perform(const json& action) {
    auto inst = target(action);
    std::string field = action.at("field");
    std::string type = action.at("type");
    if (type == "get") {
      auto e = inst->find_export(field);
      if (!e || e->kind != ExternKind::Global) throw std::runtime_error("no global " + field);
      return std::vector<Value>{e->global->get()};
    }
    std::vector<Value> args;
    for (const json& a : action.at("args")) args.push_back(parse_value(a));
    return inst->call(field, args);
  }

  void check_results(const json& c, const std::vector<Value>& got) {
    const json& expected = c.at("expected");
    // The count is checked first because the loop indexes both lists by the same i.
    if (got.size() != expected.size()) return fail(c, fmt::format("{} results, expected {}", got.size(), expected.size()));
    for (size_t i = 0; i < got.size(); ++i) {
      Expect e = parse_expect(expected[i]);
      // The first mismatch ends the check, so a command counts as one failure however many results
      // are wrong.
      if (!matches(e, got[i])) return fail(c, fmt::format("result {} is {}, expected {}", i, show(got[i]), expected[i].dump()));
    }
    pass();
  }

  // Carries out one command and updates the tally. Commands depend on earlier ones through
  // current_, named_ and imports_, so they have to run in file order.
  void command(const json& c) {
    std::string type = c.at("type");
    if (type == "module") {
      auto inst = load(c.at("filename"));
      if (!inst) {
        // Without this, later commands that name no module would run against the previous one and
        // give misleading results.
        current_.reset();
        return fail(c, fmt::format("module failed: {}: {}", to_string(inst.error().kind), inst.error().message));
      }
      current_ = *inst;
      loaded_.push_back(current_);
      // A name used again points to the newer instance; the older one stays alive in loaded_.
      if (c.contains("name")) named_[c.at("name")] = current_;
      return;
    }
    if (type == "register") {
      // An unknown name makes `at` throw, which run reports as a runner error.
      std::shared_ptr<Instance> inst = c.contains("name") ? named_.at(c.at("name")) : current_;
      if (!inst) return fail(c, "no module to register");
      std::string as = c.at("as");
      // Each export is added to imports_ under the new module name, so modules loaded later in
      // this script can import it.
      for (const ExportDesc& e : inst->module().exports()) {
        auto x = inst->find_export(e.name);
        if (x) imports_.add(as, e.name, *x);
      }
      return;
    }
    if (type == "action") {
      auto r = perform(c.at("action"));
      if (!r) return fail(c, fmt::format("action failed: {}", r.error().message));
      // The action matters for its side effects; any results it returned are dropped.
      return;
    }
    if (type == "assert_return") {
      auto r = perform(c.at("action"));
      if (!r) return fail(c, fmt::format("{}: {}", to_string(r.error().kind), r.error().message));
      return check_results(c, *r);
    }
    if (type == "assert_trap" || type == "assert_exhaustion") {
      auto r = perform(c.at("action"));
      if (r) return fail(c, "returned instead of trapping");
      ErrorKind want = type == "assert_trap" ? ErrorKind::Trap : ErrorKind::Exhaustion;
      // The kind has to fit exactly: running out of a resource does not satisfy an expected trap,
      // nor the other way round.
      if (r.error().kind != want) return fail(c, fmt::format("{} ({}) instead of {}", to_string(r.error().kind), r.error().message, to_string(want)));
      std::string text = c.value("text", std::string());
      // Either text may be a prefix of the other: "undefined element 7" satisfies an expected
      // "undefined element", and the reverse also holds.
      if (!text.empty() && r.error().message.find(text) != 0 && text.find(r.error().message) != 0)
        return fail(c, fmt::format("trap '{}', expected '{}'", r.error().message, text));
      return pass();
    }
    if (type == "assert_malformed" || type == "assert_invalid") {
      if (c.value("module_type", std::string("binary")) == "text") {
        ++tally_.skipped;
        return;
      }
      std::vector<uint8_t> bytes = read_file(dir_ / c.at("filename").get<std::string>());
      // Any decode error passes; malformed and invalid modules are not told apart here.
      auto m = decode_module(bytes);
      if (m) return fail(c, "module was accepted");
      return pass();
    }
    if (type == "assert_unlinkable" || type == "assert_uninstantiable") {
      std::vector<uint8_t> bytes = read_file(dir_ / c.at("filename").get<std::string>());
      auto m = decode_module(bytes);
      // The module itself has to decode, since the command is about a failure at the later
      // instantiation step.
      if (!m) return fail(c, "module failed to decode: " + m.error().message);
      auto inst = instantiate(*m, imports_);
      if (inst) return fail(c, "module was instantiated");
      // An unlinkable module must fail on its imports, while an uninstantiable one must link and
      // then trap during instantiation. Neither case changes current_, so the commands that follow
      // still address the earlier module.
      ErrorKind want = type == "assert_unlinkable" ? ErrorKind::Unlinkable : ErrorKind::Trap;
      if (inst.error().kind != want) return fail(c, fmt::format("{} instead of {}: {}", to_string(inst.error().kind), to_string(want), inst.error().message));
      return pass();
    }
    fail(c, "unknown command");
  }

  fs::path dir_;
  std::string name_;
  // Starts with the host module and grows with each `register` command.
  Imports imports_;
  std::shared_ptr<Instance> current_;
  std::map<std::string, std::shared_ptr<Instance>> named_;
  // Keeps every successfully loaded instance until the destructor has released the owners held by
  // its tables and globals.
  std::vector<std::shared_ptr<Instance>> loaded_;
  Tally tally_;
  bool verbose_ = false;
};

}  // namespace

// Runs every .json file in the folder and prints one line per file and a total. The status is 0
// when nothing failed, 1 after a failure, and 2 for a usage error, an unreadable folder or a
// folder without command files.
int spectest_main(int argc, char** argv) {
  bool verbose = false;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "-v" || a == "--verbose")
      verbose = true;
    else
      dir = a;
  }
  if (dir.empty()) {
    std::fputs("usage: novra-wasm spectest [-v] DIR\n", stderr);
    return 2;
  }
  std::vector<fs::path> files;
  std::error_code ec;
  // If the folder cannot be opened the iterator starts at its end, so the loop does nothing and ec
  // is reported below.
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  if (ec) {
    fmt::print(stderr, "novra-wasm spectest: cannot read {}: {}\n", dir, ec.message());
    return 2;
  }
  if (files.empty()) {
    fmt::print(stderr, "novra-wasm spectest: no .json command files in {}\n", dir);
    return 2;
  }
  // Directory order is unspecified; sorting keeps the output the same from run to run.
  std::sort(files.begin(), files.end());
  Tally total;
  for (const fs::path& f : files) {
    std::string name = f.stem().string();
    // Declared outside the try so that a file that cannot be parsed still adds one failure to the
    // total.
    Tally t;
    try {
      std::ifstream in(f);
      json doc = json::parse(in);
      // The script lives only inside the try block, so its instances are released before the next
      // file starts.
      Script s(f.parent_path(), name);
      t = s.run(doc, verbose);
    } catch (const std::exception& ex) {
      fmt::print("{}: cannot read command file: {}\n", name, ex.what());
      t.failed += 1;
    }
    fmt::print("{}: {} passed, {} failed, {} skipped (text modules)\n", name, t.passed, t.failed, t.skipped);
    total.passed += t.passed;
    total.failed += t.failed;
    total.skipped += t.skipped;
  }
  fmt::print("{} passed, {} failed, {} skipped\n", total.passed, total.failed, total.skipped);
  return total.failed == 0 ? 0 : 1;
}

}  // namespace novra::wasm::cli
