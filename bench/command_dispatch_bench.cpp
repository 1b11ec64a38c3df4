// Dispatch of the command table: name lookup and whole calls, for names in
// the table and names that are not. Goal: well under a microsecond a call.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/tests/command_rows.hpp"

namespace {

using namespace novra;

struct Table {
  app::AppHandle handle;
  app::CommandTable table{handle};
  std::vector<std::string> hits;
  std::vector<std::string> misses;

  Table() {
    for (const auto& row : app::testing::command_rows()) {
      table.add(app::CommandDef{.name = row.name,
                                .runs = app::Runs::sync,
                                .body = [](app::CommandCall&) -> app::CommandResult { return app::Reply::null(); }});
      hits.emplace_back(row.name);
      std::string upper(row.name);
      upper[0] = static_cast<char>(upper[0] - 32);
      misses.push_back(upper);                                     // case differs
      misses.push_back(std::string(row.name.substr(0, row.name.size() - 1)));  // a prefix
      misses.push_back(std::string(row.name) + " ");                // a trailing blank
    }
  }
};

Table& table() {
  static Table t;
  return t;
}

void BM_FindHit(benchmark::State& state) {
  Table& t = table();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.table.find(t.hits[i]));
    if (++i == t.hits.size()) i = 0;
  }
}
BENCHMARK(BM_FindHit);

void BM_FindMiss(benchmark::State& state) {
  Table& t = table();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.table.find(t.misses[i]));
    if (++i == t.misses.size()) i = 0;
  }
}
BENCHMARK(BM_FindMiss);

shell::IpcRequest request(const std::string& name) {
  shell::IpcRequest r;
  r.command = name;
  r.body = shell::JsonBody{"{}"};
  r.caller = shell::Caller{"main", "novra://localhost", shell::OriginKind::App, ""};
  r.responder = shell::Responder([](shell::IpcAnswer a) { benchmark::DoNotOptimize(a); });
  return r;
}

// A whole call of a command without arguments, answered on this thread;
// building the request is part of the loop.
void BM_DispatchHit(benchmark::State& state) {
  Table& t = table();
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = request(t.hits[i]);
    benchmark::DoNotOptimize(t.table.dispatch(r));
    if (++i == t.hits.size()) i = 0;
  }
}
BENCHMARK(BM_DispatchHit);

void BM_DispatchMiss(benchmark::State& state) {
  Table& t = table();
  std::vector<shell::IpcRequest> requests;
  for (const auto& name : t.misses) requests.push_back(request(name));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.table.dispatch(requests[i]));
    if (++i == requests.size()) i = 0;
  }
}
BENCHMARK(BM_DispatchMiss);

}  // namespace

BENCHMARK_MAIN();
