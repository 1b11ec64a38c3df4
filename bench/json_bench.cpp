// Strict reading and pretty writing of a 10 MiB document against a plain
// nlohmann::json parse and dump of the same text. The ratio line at the end
// is what to look at: ours over nlohmann's throughput.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"

namespace {
namespace json = novra::core::json;

// An array of asset-like records with nested objects, strings and integers.
const std::string& document() {
  // Built on the first call and kept, so later calls return the same text. Callers fetch it before
  // they start timing, which keeps the building out of the results.
  static const std::string text = [] {
    std::mt19937_64 rng(1);
    nlohmann::json doc = nlohmann::json::array();
    std::string out;
    while (true) {
      // The note needs escapes for its newline and quotes, and one tag holds bytes beyond ASCII,
      // so both libraries leave the plain-text path.
      nlohmann::json item = {
          {"id", "blake3:" + std::to_string(rng())},
          {"name", "texture_" + std::to_string(rng() % 100000) + "_albedo.png"},
          {"tags", {"wood", "oak", "\xc3\xa9t\xc3\xa9"}},
          {"size", rng() % 100000000},
          {"hlc", static_cast<std::int64_t>(rng() % 2000000000000)},
          {"meta", {{"w", 4096}, {"h", 4096}, {"note", "line\nbreak \"quoted\""}}},
      };
      doc.push_back(std::move(item));
      // dump writes out the whole array, so the size is tested only once per 1000 items; doing it
      // for each item would make the cost grow with the square of the count.
      if (doc.size() % 1000 == 0 && doc.dump(2).size() >= 10u * 1024 * 1024) break;
    }
    return doc.dump(2);
  }();
  return text;
}

struct Item {
  std::string id, name;
  std::vector<std::string> tags;
  std::uint64_t size;
  std::int64_t hlc;
  nlohmann::json meta;
};

json::Result<Item> read_item(json::ValueRef v) {
  // Each name read below is listed here too. A new field needs an entry here, in Item, in the
  // initialiser in Item's member order, and in write_json. The document has its keys sorted, since
  // nlohmann::json orders objects by key, so they arrive in another order than they are asked for.
  static constexpr std::string_view kFields[] = {"id", "name", "tags", "size", "hlc", "meta"};
  auto r = TRY(json::Record::open(v, "Item", kFields));
  return Item{TRY(r.required<std::string>("id")),   TRY(r.required<std::string>("name")),
              TRY(r.required<std::vector<std::string>>("tags")), TRY(r.required<std::uint64_t>("size")),
              TRY(r.required<std::int64_t>("hlc")), TRY(r.required<nlohmann::json>("meta"))};
}

void write_json(json::Writer& w, const Item& i) {
  w.begin_object()
      .member("id", i.id)
      .member("name", i.name)
      .member("tags", i.tags)
      .member("size", i.size)
      .member("hlc", i.hlc)
      .member("meta", i.meta)
      .end_object();
}

void BM_StrictReadPrettyWrite(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto items = json::read_text(text, [](json::ValueRef v) { return json::read_list(v, read_item); });
    auto out = json::to_text(*items);
    benchmark::DoNotOptimize(out);
  }
  // Only the input size counts, once per pass, though a pass both reads and writes. The baseline
  // counts the same way, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannParseDump(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    auto out = doc.dump(2);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_StrictReadPrettyWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NlohmannParseDump)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Returns the mean wall time of the runs, with no warm-up run left out; runs must be above zero
// because it divides the total.
template <typename F>
double seconds_per_run(F&& f, int runs) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const std::string& text = document();
  // Measured apart from the registered benchmarks, so the ratio line appears even when a filter
  // leaves them out.
  double ours = seconds_per_run(
      [&] {
        auto items = json::read_text(text, [](json::ValueRef v) { return json::read_list(v, read_item); });
        benchmark::DoNotOptimize(json::to_text(*items));
      },
      5);
  double plain = seconds_per_run([&] { benchmark::DoNotOptimize(nlohmann::json::parse(text).dump(2)); }, 5);
  // Both sides handle the same text, so the inverse ratio of times is the ratio of throughputs:
  // 100 ms for ours against 150 ms prints 1.50, and above 1 means ours is faster.
  std::printf("document %.1f MiB: strict read + pretty write %.1f ms, nlohmann parse + dump %.1f ms, speed ratio %.2f\n",
              text.size() / 1048576.0, ours * 1e3, plain * 1e3, plain / ours);
  return 0;
}
