// Vault state documents: parse and pretty write of one document with 100,000
// assets, compared with python3's json on the same file in alternating rounds,
// what its records hold beside its text, and the merge of 20
// devices' documents of 10,000 assets each, with the memory it allocates at
// its peak. The summary lines at the end are what to look at.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/vault_merge.hpp"
#include "novra-stores/state_doc.hpp"

// Counts live heap bytes so that the merge's peak can be told apart from the
// documents it reads.
namespace {
// Bytes requested through operator new and not yet deleted. The 16-byte headers and malloc's own
// overhead are left out, so the figures are what the code asked for and not what the process
// occupies.
std::atomic<std::size_t> g_live{0};
// Highest value g_live has reached since this was last set. Storing the current g_live here starts
// a new measurement, and subtracting that same value afterwards gives the extra memory the
// measured step needed.
std::atomic<std::size_t> g_peak{0};
}  // namespace

// Each block carries its size in front; GCC cannot see that the pointers
// handed to free are the ones malloc gave.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  // The header is 16 bytes, though the size needs fewer, so that the pointer handed out keeps
  // malloc's 16-byte alignment on 64-bit platforms. A request for 100 bytes takes 116 from malloc
  // and counts as 100.
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  std::size_t live = g_live.fetch_add(n) + n;
  std::size_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends once another thread has recorded a higher
  // value. With live at 120 and peak read as 100, a thread storing 130 in between makes the next
  // test false and 130 stays.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  // Steps back to the address malloc returned. The size must be read from there before free, and
  // the same offset as in operator new must be used.
  char* base = static_cast<char*>(p) - 16;
  g_live.fetch_sub(*reinterpret_cast<std::size_t*>(base));
  std::free(base);
}
// Ignores the size the compiler passes and goes through the header, so both forms of delete
// subtract exactly what new added.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {
using novra::core::StateDoc;

// Keys depend on the index alone, while the seed drives values, times and which optional fields
// are present. Documents made with different seeds thus share their asset keys and differ in
// content. The generator is consumed in a fixed order, so adding or moving a draw changes every
// later asset.
StateDoc make_doc(const std::string& device, std::size_t assets, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  StateDoc d;
  d.deviceId = device;
  d.user = "user " + device;
  d.hlc = 1'700'000'000'000;
  for (std::size_t i = 0; i < assets; ++i) {
    char key[80];
    // The key is 7 characters of prefix and 64 hex digits, 72 bytes with the terminator, so it
    // fits the buffer. For i = 1 the second group ends in 1eef, which is 7919.
    std::snprintf(key, sizeof key, "blake3:%016llx%016llx%016llx%016llx", (unsigned long long)i,
                  (unsigned long long)(i * 7919), 0x1234ull, (unsigned long long)(i ^ 0xabcdef));
    novra::core::AssetState& a = d.assets[key];
    // Up to 999,999 below the document's clock, so copies of one asset on different devices mostly
    // carry different times and the merge has winners to pick.
    std::int64_t h = d.hlc - static_cast<std::int64_t>(rng() % 1'000'000);
    a.fields.rating = novra::core::Lww<std::uint8_t>{static_cast<std::uint8_t>(rng() % 6), h};
    if (rng() % 2) a.fields.favorite = novra::core::Lww<bool>{true, h};
    // The accented letter puts text beyond ASCII in about a third of the assets, for both the
    // reader and the writer to handle.
    if (rng() % 3 == 0) a.fields.description = novra::core::Lww<std::string>{"A weathered oak chair, \u00e9dition " + std::to_string(i), h};
    if (rng() % 5 == 0) {
      novra::core::SlotConfig s;
      s.set = "oak";
      s.roughness = 0.5f;
      s.maps = std::map<std::string, std::string>{{"albedo", "tex/oak_albedo.png"}};
      a.fields.slots = novra::core::Lww<novra::core::SlotMap>{{{"body", s}}, h};
    }
    a.tags["wood"] = {true, h};
    if (rng() % 2) a.tags["props"] = {rng() % 2 == 0, h + 1};
    if (rng() % 4 == 0) a.thumb = novra::core::ThumbCell{"thumbs/" + std::to_string(i) + ".jpg", h, "render"};
    if (rng() % 6 == 0) a.stats = novra::core::StatsCell{{rng() % 100000, rng() % 200000, {1.5f, 0.25f, 3.0f}}, h};
    a.deleted = {rng() % 50 == 0, h};
  }
  for (int i = 0; i < 300; ++i)
    d.activity.push_back({"tag.add", "blake3:" + std::to_string(i), std::string("wood"), d.hlc - i, d.hlc - i});
  return d;
}

// Built on the first call and kept until exit, so each benchmark and the summary read the same
// text. Callers fetch it before their timed section to keep the building out of the figures.
const std::string& document_text() {
  static const std::string text = *novra::stores::serialize_state_doc(make_doc("device-a", 100000, 1));
  return text;
}

void BM_StateDocParse(benchmark::State& state) {
  const std::string& text = document_text();
  for (auto _ : state) {
    // The document is destroyed at the end of each pass, so the time includes freeing its records.
    auto doc = novra::stores::parse_state_doc(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_StateDocWrite(benchmark::State& state) {
  auto doc = novra::stores::parse_state_doc(document_text());
  for (auto _ : state) {
    auto text = novra::stores::serialize_state_doc(*doc);
    benchmark::DoNotOptimize(text);
  }
}

// Twenty documents over the same 10,000 keys, seeded 100 to 119, so every asset is present on
// every device and the merged result has 10,000 assets, not 200,000.
const std::vector<StateDoc>& merge_input() {
  static const std::vector<StateDoc> docs = [] {
    std::vector<StateDoc> out;
    for (int i = 0; i < 20; ++i) out.push_back(make_doc("device-" + std::to_string(i), 10000, 100 + i));
    return out;
  }();
  return docs;
}

void BM_Merge20x10000(benchmark::State& state) {
  const auto& docs = merge_input();
  for (auto _ : state) {
    auto merged = novra::core::vault_merge_states(docs);
    benchmark::DoNotOptimize(merged);
  }
}

BENCHMARK(BM_StateDocParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StateDocWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Merge20x10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Results the callable creates and drops are freed before the clock is read again, so their
// destruction is timed too.
template <typename F>
double seconds(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename F>
double best_seconds(F&& f, int runs) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) best = std::min(best, seconds(f));
  return best;
}

struct Spread {
  double best, median;
};

// Takes a copy, so the caller's round order is kept. The list must not be empty. For seven rounds
// the median is element 3 of the sorted values, the true middle.
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2]};
}

// One read by each reader, for an instruction count that the load does not
// change: valgrind --tool=callgrind --toggle-collect='*count_*_read*' bench-vault-state --count
[[gnu::noinline]] void count_direct_read(const std::string& text) {
  benchmark::DoNotOptimize(novra::stores::parse_state_doc(text));
}
// Kept out of line so that the function has its own symbol for callgrind's name pattern to match.
[[gnu::noinline]] void count_strict_read(const std::string& text) {
  benchmark::DoNotOptimize(novra::core::json::read_text(text, novra::stores::read_state_doc));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--count") {
    // The text is built while the argument is evaluated, before the counted function is entered,
    // so its making is not part of the count.
    count_direct_read(document_text());
    count_strict_read(document_text());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const std::string& text = document_text();
  std::string path = "/tmp/novra-vault-state-bench-" + std::to_string(::getpid()) + ".json";
  // The temporary stream is closed at the end of this statement, so the file is flushed before
  // python3 opens it.
  std::ofstream(path, std::ios::binary) << text;

  // What the records of one document hold, beside the text's size.
  const std::size_t before = g_live.load();
  // The baseline already holds the text, so only the copy made next and what the parse allocates
  // count towards the peak.
  g_peak.store(before);
  std::string given = text;  // as a load hands over the bytes it read
  auto parsed = novra::stores::parse_state_doc(std::move(given));
  const std::size_t held = g_live.load() - before;
  const std::size_t peak = g_peak.load() - before;

  // Rounds alternate between this program and python3 so that both meet the
  // same load.
  constexpr int kRounds = 7;
  std::vector<double> parse, strict, write, py_parse, py_write;
  const std::string cmd = "python3 " NOVRA_BENCH_SOURCE_DIR "/vault_state_vs_python.py " + path + " 1";
  for (int round = 0; round < kRounds; ++round) {
    parse.push_back(seconds([&] { benchmark::DoNotOptimize(novra::stores::parse_state_doc(text)); }));
    strict.push_back(seconds(
        [&] { benchmark::DoNotOptimize(novra::core::json::read_text(text, novra::stores::read_state_doc)); }));
    write.push_back(seconds([&] { benchmark::DoNotOptimize(novra::stores::serialize_state_doc(*parsed)); }));
    double p = 0, w = 0;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
      // The script must print two numbers, parse then write, in seconds, as they are scaled to
      // milliseconds below together with this program's own.
      if (std::fscanf(f, "%lf %lf", &p, &w) != 2) p = w = 0;
      ::pclose(f);
    }
    py_parse.push_back(p);
    py_write.push_back(w);
  }
  std::remove(path.c_str());
  const Spread ours = spread(parse), tree = spread(strict), out = spread(write);
  const Spread py = spread(py_parse), py_out = spread(py_write);
  std::printf("state document of 100000 assets, %.1f MiB, %d alternating rounds, best / median:\n", text.size() / 1048576.0,
              kRounds);
  std::printf("  parse %.1f / %.1f ms, python %.1f / %.1f ms: %.2f / %.2f of python's time\n", ours.best * 1e3,
              ours.median * 1e3, py.best * 1e3, py.median * 1e3, ours.best / py.best, ours.median / py.median);
  std::printf("  strict reader over a value tree %.1f / %.1f ms: %.2f / %.2f of python's time\n", tree.best * 1e3,
              tree.median * 1e3, tree.best / py.best, tree.median / py.median);
  std::printf("  write %.1f / %.1f ms, python %.1f / %.1f ms: %.2f / %.2f of python's time\n", out.best * 1e3,
              out.median * 1e3, py_out.best * 1e3, py_out.median * 1e3, out.best / py_out.best,
              out.median / py_out.median);
  std::printf("  the records hold %.1f MiB (%.2f times the text); the text and the records %.1f MiB at the read's peak "
              "(%.2f times)\n",
              held / 1048576.0, double(held) / double(text.size()), peak / 1048576.0, double(peak) / double(text.size()));

  const auto& docs = merge_input();
  // Taken after the input documents exist, because merge_input may build them on the call above.
  // Otherwise their memory would count as the merge's.
  const std::size_t base = g_live.load();
  g_peak.store(base);
  double merge = best_seconds([&] { benchmark::DoNotOptimize(novra::core::vault_merge_states(docs)); }, 1);
  const std::size_t merge_peak = g_peak.load() - base;
  // The peak was read after a single merge, and these four further runs only improve the time,
  // which is the best of five.
  merge = std::min(merge, best_seconds([&] { benchmark::DoNotOptimize(novra::core::vault_merge_states(docs)); }, 4));
  std::printf("merge of 20 devices x 10000 assets: %.1f ms, peak memory allocated by the merge %.1f MiB\n", merge * 1e3,
              merge_peak / 1048576.0);
  return 0;
}
