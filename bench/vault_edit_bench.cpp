// What one rating edit costs a watched vault: the root watchers and the state
// sync run as in the program, a rating is set on one asset of a library of
// N files, and the process's CPU time (user and system, every thread, from
// getrusage) and bytes written (/proc/self/io) are taken over the edit and
// the 5 s after it, with the scans and sync passes that followed. Beside it,
// in alternating rounds, an unchanged rescan of the same library: what each
// edit cost while the watcher counted the state document's save as a change.
// Then K ratings of distinct assets, one after another, with the bytes each
// save wrote (the whole document each time). With --tagged A, this device's
// document already holds a tag on A assets before the rounds (one edit of A
// assets), so the rounds show what an edit costs once the document is large.
//
//   bench-vault-edit [--rounds N] [--edits K] [--tagged A] [files...]
//   default: 5 rounds, 1000 edits, none tagged, 1000 10000 100000
// The library holds empty models (no data blocks, so a million fit on a
// small disk) in folders of 200; it is made in a scratch folder below
// $NOVRA_BENCH_DIR (default: the system temporary folder) and removed at the end.
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "novra-stores/catalog_index.hpp"
#include "novra-stores/catalog_store.hpp"
#include "novra-stores/own_state.hpp"
#include "novra-stores/paths.hpp"
#include "novra-vault/root_watch.hpp"
#include "novra-vault/scan_state.hpp"
#include "novra-vault/scan_task.hpp"
#include "novra-vault/vault_annotations.hpp"
#include "novra-vault/vault_service.hpp"
#include "novra-vault/vault_sync.hpp"
#include "platform/runtime.hpp"
#include "testing/process_io.hpp"

namespace {
namespace fs = std::filesystem;
using namespace novra;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kWindow{5};

struct CountingEvents final : vault::VaultEvents {
  std::atomic<std::size_t> changes{0};
  std::atomic<std::size_t> progress{0};
  void store_changed(std::uint64_t) override { ++changes; }
  void scan_progress(const vault::ScanProgress&) override { ++progress; }
  void warning(std::string_view) override {}
};

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

std::uint64_t written() {
  auto w = novra::testing::process_writes();
  return w ? w->wchar : 0;
}

double load_average() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

long peak_rss_mb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

void make_tree(const fs::path& root, std::size_t files) {
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (std::size_t i = 0; i < files; ++i) {
    fs::path dir = root / fmt::format("g{:03}", i / 10'000) / fmt::format("d{:03}", (i / 200) % 50);
    if (i % 200 == 0) fs::create_directories(dir);
    fs::path file = dir / fmt::format("m{:07}.obj", i);
    std::ofstream{file};
    fs::last_write_time(file, when);
  }
}

struct Vault {
  std::shared_ptr<CountingEvents> sink = std::make_shared<CountingEvents>();
  platform::Runtime runtime;
  vault::VaultService service;
  std::string scope{vault::kMainVaultScope};

  explicit Vault(const fs::path& root)
      : service(vault::VaultDeps{.scopes = std::make_shared<vault::VaultScopes>(std::make_shared<vault::CatalogSlot>(
                                     stores::open_catalog_store(stores::artistvault_dir(), "bench-machine", "bench"))),
                                 .events = sink,
                                 .runtime = runtime}) {
    service.store(scope)->value.roots = {stores::VaultRoot{"bench-root", root.string(), "library", 0, std::nullopt}};
  }
  ~Vault() {
    {
      auto scan = service.scan_state(scope);
      std::lock_guard lock(scan->watchers_mutex);
      scan->watchers.clear();
    }
    std::unique_ptr<platform::FileWatcher> state_watcher;
    {
      auto sync = service.sync_state(scope);
      std::lock_guard lock(sync->watcher_mutex);
      state_watcher = std::move(sync->state_watcher);
    }
    state_watcher.reset();
    runtime.shutdown();
  }

  void scan() {
    auto scan_state = service.scan_state(scope);
    vault::RunningScan running;
    running.task_id = "bench";
    {
      std::lock_guard lock(scan_state->running_mutex);
      scan_state->running = running;
    }
    vault::ScanProgress task{"bench", "Scanning…", std::nullopt, vault::ScanPhase::running, std::nullopt};
    vault::vault_scan_task(
        vault::ScanJob{&service, scope, std::nullopt, true, task, running, scan_state, std::nullopt});
  }
  bool scan_running() { return vault::running_scan_task_id(*service.scan_state(scope)).has_value(); }
  std::uintmax_t own_doc_size() {
    auto catalog = service.store(scope);
    std::lock_guard lock(catalog->mutex);
    std::error_code ec;
    auto size = fs::file_size(*stores::own_state_doc_path(catalog->value), ec);
    return ec ? 0 : size;
  }
};

struct Window {
  double cpu = 0;
  double wall = 0;
  std::uint64_t bytes = 0;
  std::size_t scan_events = 0;
  std::uint64_t passes = 0;
};

// One rating and the 5 s after it, or (rescan) one unchanged rescan.
Window measure(Vault& v, const std::string& asset, int round, bool rescan) {
  auto sync = v.service.sync_state(v.scope);
  const std::size_t progress = v.sink->progress.load();
  const std::uint64_t passes = sync->passes.load();
  const std::uint64_t bytes = written();
  const double cpu = cpu_seconds();
  const auto t = Clock::now();
  if (rescan) {
    v.scan();
  } else {
    vault::AssetMeta meta;
    meta.rating = static_cast<std::uint8_t>(1 + round % 5);
    if (!vault::vault_set_asset_meta(v.service, v.scope, asset, meta)) std::abort();
    std::this_thread::sleep_until(t + kWindow);
  }
  Window w;
  w.cpu = cpu_seconds() - cpu;
  w.wall = std::chrono::duration<double>(Clock::now() - t).count();
  w.bytes = written() - bytes;
  w.scan_events = v.sink->progress.load() - progress;
  w.passes = sync->passes.load() - passes;
  return w;
}

double median(std::vector<double> xs) {
  std::ranges::sort(xs);
  return xs.empty() ? 0 : xs[xs.size() / 2];
}

void run(const fs::path& scratch, std::size_t files, int rounds, int edits, int tagged) {
  const fs::path root = scratch / fmt::format("lib-{}", files);
  const fs::path data = scratch / fmt::format("data-{}", files);
  ::setenv("NOVRA_DATA_DIR", data.c_str(), 1);
  fs::create_directories(data);
  auto t = Clock::now();
  make_tree(root, files);
  ::sync();
  fmt::print("{} files (made in {:.1f} s; {} cores):\n", files,
             std::chrono::duration<double>(Clock::now() - t).count(), std::thread::hardware_concurrency());
  {
    Vault v(root);
    t = Clock::now();
    v.scan();
    std::string asset;
    {
      auto catalog = v.service.store(v.scope);
      std::lock_guard lock(catalog->mutex);
      auto entries = stores::read_index_entries(catalog->value, "bench-root");
      if (entries.empty()) std::abort();
      asset = std::string(entries[entries.size() / 2].id());
    }
    fmt::print("  first scan {:.2f} s, peak resident {} MB\n", std::chrono::duration<double>(Clock::now() - t).count(),
               peak_rss_mb());
    // The library's folders as adding the root makes them, before anything watches.
    fs::create_directories(stores::root_state_dir(root));
    vault::vault_start_sync(v.service, v.scope);
    vault::vault_watch_roots(v.service, v.scope);
    if (tagged > 0) {
      vault::TagChange change;
      for (int i = 0; i < tagged; ++i) change.assetIds.push_back(fmt::format("blake3:{:064x}", 1'000'000'000 + i));
      change.add = {"tagged"};
      if (!vault::vault_set_tags(v.service, v.scope, change)) std::abort();
      // Its sync pass, before the rounds start.
      std::this_thread::sleep_for(kWindow);
      fmt::print("  this device's document holds {} tagged assets: {} B\n", tagged, v.own_doc_size());
    }
    std::vector<double> edit_cpu, rescan_cpu, rescan_wall;
    for (int round = 1; round <= rounds; ++round) {
      const Window e = measure(v, asset, round, false);
      fmt::print("  round {} (load {:.2f}): edit + 5 s: {:.3f} s CPU, {} B written, {} scan events, {} sync passes\n",
                 round, load_average(), e.cpu, e.bytes, e.scan_events, e.passes);
      if (e.scan_events) fmt::print("    a scan ran after the edit\n");
      edit_cpu.push_back(e.cpu);
      const Window r = measure(v, asset, round, true);
      fmt::print("  round {} (load {:.2f}): unchanged rescan: {:.3f} s CPU, {:.3f} s wall, {} B written\n", round,
                 load_average(), r.cpu, r.wall, r.bytes);
      rescan_cpu.push_back(r.cpu);
      rescan_wall.push_back(r.wall);
    }
    fmt::print("  edit + 5 s CPU: best {:.3f} s, median {:.3f} s; unchanged rescan CPU: best {:.3f} s, median {:.3f} s "
               "(wall best {:.3f} s); peak resident {} MB; load {:.2f}\n",
               *std::ranges::min_element(edit_cpu), median(edit_cpu), *std::ranges::min_element(rescan_cpu),
               median(rescan_cpu), *std::ranges::min_element(rescan_wall), peak_rss_mb(), load_average());

    if (edits > 0) {
      // Ids as the scan gives them (the empty files here all share one).
      std::vector<std::string> ids;
      for (int i = 0; i < edits; ++i) ids.push_back(fmt::format("blake3:{:064x}", i));
      const std::uintmax_t doc_before = v.own_doc_size();
      const std::uint64_t bytes = written();
      const double cpu = cpu_seconds();
      t = Clock::now();
      for (std::size_t i = 0; i < ids.size(); ++i) {
        vault::AssetMeta meta;
        meta.rating = static_cast<std::uint8_t>(1 + i % 5);
        if (!vault::vault_set_asset_meta(v.service, v.scope, ids[i], meta)) std::abort();
      }
      const double wall = std::chrono::duration<double>(Clock::now() - t).count();
      fmt::print("  {} ratings of distinct assets: {:.3f} s wall, {:.3f} s CPU, {} B written; the document {} B "
                 "before, {} B after\n",
                 ids.size(), wall, cpu_seconds() - cpu, written() - bytes, doc_before, v.own_doc_size());
    }
  }
  fs::remove_all(root);
  fs::remove_all(data);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, into a log too
  std::vector<std::size_t> sizes;
  int rounds = 5;
  int edits = 1000;
  int tagged = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--edits" && i + 1 < argc)
      edits = std::max(0, std::atoi(argv[++i]));
    else if (arg == "--tagged" && i + 1 < argc)
      tagged = std::max(0, std::atoi(argv[++i]));
    else
      sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  }
  if (sizes.empty()) sizes = {1'000, 10'000, 100'000};
  const char* base = std::getenv("NOVRA_BENCH_DIR");
  fs::path scratch = fs::path(base && *base ? base : fs::temp_directory_path().c_str()) /
                     fmt::format("novra-edit-bench-{}", ::getpid());
  fs::create_directories(scratch);
  for (std::size_t n : sizes) run(scratch, n, rounds, edits, tagged);
  fs::remove_all(scratch);
  return 0;
}
