// Start-up of a large module: a cold start (decode, validate, compile,
// instantiate) against a warm start from the compiled-module cache (read,
// check, decompress, deserialise, instantiate).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "novra-wasm/cache/module_cache.hpp"
#include "novra-wasm/runtime.hpp"
#include "platform/private_files.hpp"

namespace {

void leb(std::vector<uint8_t>& out, uint64_t v) {
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    // The high bit marks that more bytes follow: 300 becomes 0xAC 0x02. Testing after the push
    // gives zero its one byte.
    out.push_back(v ? (b | 0x80) : b);
  } while (v);
}

void sleb(std::vector<uint8_t>& out, int64_t v) {
  for (;;) {
    uint8_t b = v & 0x7f;
    v >>= 7;
    // Stops only when bit 6, which a decoder extends as the sign, agrees with what is left. So 64
    // takes two bytes, 0xC0 0x00, since a lone 0x40 would read as -64.
    bool done = (v == 0 && !(b & 0x40)) || (v == -1 && (b & 0x40));
    out.push_back(done ? b : (b | 0x80));
    if (done) return;
  }
}

void section(std::vector<uint8_t>& module, uint8_t id, const std::vector<uint8_t>& body) {
  module.push_back(id);
  leb(module, body.size());
  module.insert(module.end(), body.begin(), body.end());
}

// About `target_bytes` of code: functions (i32, i32) -> i32 with branches,
// arithmetic and a call to the function before, much like compiled C.
std::vector<uint8_t> large_module(size_t target_bytes) {
  constexpr size_t kRepeats = 100;
  std::vector<std::vector<uint8_t>> bodies;
  size_t total = 0;
  // The size is tested before a body is added, so the total can pass the target by part of one
  // body. A target of zero would give no functions, and the export index below would wrap.
  for (uint32_t f = 0; total < target_bytes; ++f) {
    std::vector<uint8_t> code{0x01, 0x01, 0x7f};  // one i32 local
    for (size_t r = 0; r < kRepeats; ++r) {
      code.insert(code.end(), {0x20, 0x00, 0x41});
      // The constant varies with function and repeat, so the bodies differ: function 1 starts at
      // 131, then 138.
      sleb(code, static_cast<int64_t>(f * 131 + r * 7));
      code.insert(code.end(), {0x6a, 0x20, 0x01, 0x6c, 0x21, 0x02, 0x20, 0x02, 0x41, 0x07, 0x71, 0x04, 0x7f,
                               0x20, 0x02, 0x41, 0x03, 0x76, 0x05, 0x20, 0x00, 0x20, 0x01, 0x73, 0x0b, 0x21, 0x00});
    }
    // Function 0 has no predecessor to call. The calls form a chain, so running the exported last
    // function would reach all the others.
    if (f > 0) {
      code.insert(code.end(), {0x20, 0x00, 0x20, 0x01, 0x10});
      leb(code, f - 1);
      code.insert(code.end(), {0x21, 0x00});
    }
    code.insert(code.end(), {0x20, 0x00, 0x0b});
    total += code.size();
    bodies.push_back(std::move(code));
  }
  std::vector<uint8_t> m{0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  // Sections must appear in ascending order of id, here 1, 3, 7 and 10, or the module is
  // malformed.
  section(m, 1, {0x01, 0x60, 0x02, 0x7f, 0x7f, 0x01, 0x7f});
  std::vector<uint8_t> funcs;
  leb(funcs, bodies.size());
  for (size_t i = 0; i < bodies.size(); ++i) funcs.push_back(0x00);
  section(m, 3, funcs);
  std::vector<uint8_t> exports{0x01, 0x04, 'l', 'a', 's', 't', 0x00};
  leb(exports, bodies.size() - 1);
  section(m, 7, exports);
  std::vector<uint8_t> code;
  leb(code, bodies.size());
  for (auto& b : bodies) {
    // Each body carries its own byte length, besides the count of bodies and the length of the
    // section.
    leb(code, b.size());
    code.insert(code.end(), b.begin(), b.end());
  }
  section(m, 10, code);
  return m;
}

const std::vector<uint8_t>& module_bytes() {
  static const std::vector<uint8_t> bytes = large_module(5u << 20);
  return bytes;
}

void BM_ColdStart(benchmark::State& state) {
  // Fetched before the timed loop, so generating the module on first use is not measured.
  const auto& bytes = module_bytes();
  for (auto _ : state) {
    auto module = novra::wasm::decode_module(bytes);
    if (!module) {
      state.SkipWithError(module.error().message.c_str());
      return;
    }
    auto instance = novra::wasm::instantiate(*module, {});
    if (!instance) {
      state.SkipWithError(instance.error().message.c_str());
      return;
    }
    // The module and instance are destroyed at the end of each iteration, so their teardown counts
    // in the time.
    benchmark::DoNotOptimize(instance);
  }
  state.counters["module_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_ColdStart)->Unit(benchmark::kMillisecond);

void BM_WarmStartFromCache(benchmark::State& state) {
  const auto& bytes = module_bytes();
  auto root = novra::platform::make_private_temp_dir("bench-cache-");
  if (!root) {
    state.SkipWithError(root.error().text().c_str());
    return;
  }
  novra::wasm::cache::ModuleCache cache(*root / "cache", 1ull << 30);
  // Fills the cache before timing starts, so the loop measures loads of an existing entry.
  if (!cache.load_or_compile(bytes)) {
    state.SkipWithError("module does not compile");
    return;
  }
  for (auto _ : state) {
    auto module = cache.load(bytes);
    if (!module) {
      state.SkipWithError("cache miss");
      // Leaves the loop instead of returning, so that the temporary directory is still removed
      // below.
      break;
    }
    auto instance = novra::wasm::instantiate(*module, {});
    if (!instance) {
      state.SkipWithError(instance.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(instance);
  }
  // The entry's size must be read before its directory is deleted.
  state.counters["entry_bytes"] = static_cast<double>(std::filesystem::file_size(cache.entry_path(bytes)));
  std::filesystem::remove_all(*root);
}
BENCHMARK(BM_WarmStartFromCache)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
