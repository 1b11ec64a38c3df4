// Redaction throughput with 0, 10 and 100 registered secrets, on a typical
// log line and on a line at the 4096-byte limit. Secrets are only ever added,
// so the cases run in increasing order on one list.
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "novra-log/log_redact.hpp"

namespace {

novra::log::Redactions& redactions() {
  static novra::log::Redactions list;
  return list;
}

void ensure_secrets(std::size_t n) {
  for (std::size_t i = redactions().size(); i < n; ++i)
    redactions().add(fmt::format("secret-token-{:04}-abcdefgh", i));
}

std::string line() {
  return "sync: pushed 12 assets to https://studio.example/api/v1/files (status 200, 1834 ms) "
         "headers={\"Authorization\": \"Bearer eyJhbGciOiJIUzI1NiJ9.e30.abc\"} user=\"artist\" "
         "secret-token-0005-abcdefgh";
}

void BM_Redact(benchmark::State& state) {
  ensure_secrets(static_cast<std::size_t>(state.range(0)));
  std::string input = line();
  if (state.range(1))
    while (input.size() + line().size() <= 4096) input += line();
  for (auto _ : state) benchmark::DoNotOptimize(redactions().apply(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_Redact)->ArgNames({"secrets", "long"})->Args({0, 0})->Args({0, 1})->Args({10, 0})->Args({10, 1})->Args({100, 0})->Args({100, 1});

}  // namespace

BENCHMARK_MAIN();
