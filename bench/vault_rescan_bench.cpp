// Vault scans of a made-up tree of small files: the first scan, an unchanged
// rescan with the index in memory, and one after the program started again
// (the index read from disk), each with its time, the bytes it wrote (from
// /proc/self/io) and the storeChanged events it sent; beside them b3sum
// hashing the same tree in one process.
//
//   bench-vault-rescan [--thumbs] [--rounds N] [files...]   default: 3 rounds of 20000 and 200000
// With --thumbs the tree holds small pictures (64x64 TGA, each its own) and
// the scans are full ones, each picture read once for its hash, sniff and
// thumbnail; without it, small text models and index-only scans.
// The tree is made in a scratch folder below $NOVRA_BENCH_DIR (default: the
// system temporary folder) and removed at the end.
#include <fmt/format.h>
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
#include "novra-stores/paths.hpp"
#include "platform/abort_signal.hpp"
#include "novra-vault/scan_state.hpp"
#include "novra-vault/scan_task.hpp"
#include "novra-vault/vault_service.hpp"
#include "platform/runtime.hpp"

namespace {
namespace fs = std::filesystem;
using namespace novra;
using Clock = std::chrono::steady_clock;

struct CountingEvents final : vault::VaultEvents {
  std::atomic<std::size_t> changes{0};
  void store_changed(std::uint64_t) override { ++changes; }
  void scan_progress(const vault::ScanProgress&) override {}
  void warning(std::string_view) override {}
};

struct Io {
  std::uint64_t wchar = 0;
  std::uint64_t write_bytes = 0;
};

Io read_io() {
  Io io;
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value) {
    if (key == "wchar:") io.wchar = value;
    if (key == "write_bytes:") io.write_bytes = value;
  }
  return io;
}

double load_average() {
  double one = 0;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Folders of 200 files, 50 folders to a group: small text models, each with
// its own content, dated a day back so that none counts as still being written.
void make_tree(const fs::path& root, std::size_t files) {
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (std::size_t i = 0; i < files; ++i) {
    fs::path dir = root / fmt::format("g{:03}", i / 10'000) / fmt::format("d{:03}", (i / 200) % 50);
    if (i % 200 == 0) fs::create_directories(dir);
    fs::path file = dir / fmt::format("m{:06}.obj", i);
    std::ofstream(file) << fmt::format("# part {}\nv 0 0 0\nv 1 0 {}\nv 0 1 0\nf 1 2 3\n", i, i % 97);
    fs::last_write_time(file, when);
  }
}

// Uncompressed 24-bit TGA pictures in the same folders, each with its own
// pattern.
void make_picture_tree(const fs::path& root, std::size_t files) {
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24);
  constexpr int kEdge = 64;
  std::string bytes(18 + kEdge * kEdge * 3, '\0');
  bytes[2] = 2;  // uncompressed true-colour
  bytes[12] = kEdge;
  bytes[14] = kEdge;
  bytes[16] = 24;
  for (std::size_t i = 0; i < files; ++i) {
    fs::path dir = root / fmt::format("g{:03}", i / 10'000) / fmt::format("d{:03}", (i / 200) % 50);
    if (i % 200 == 0) fs::create_directories(dir);
    for (int p = 0; p < kEdge * kEdge; ++p)
      for (int c = 0; c < 3; ++c) bytes[18 + p * 3 + c] = static_cast<char>((p * (c + 1) + i * 7) & 0xff);
    for (int b = 0; b < 4; ++b) bytes[18 + b] = static_cast<char>((i >> (8 * b)) & 0xff);  // no two alike
    fs::path file = dir / fmt::format("t{:06}.tga", i);
    std::ofstream(file, std::ios::binary) << bytes;
    fs::last_write_time(file, when);
  }
}

struct Scanner {
  std::shared_ptr<CountingEvents> sink = std::make_shared<CountingEvents>();
  platform::Runtime runtime;
  vault::VaultService service;

  explicit Scanner(const fs::path& root)
      : service(vault::VaultDeps{.scopes = std::make_shared<vault::VaultScopes>(std::make_shared<vault::CatalogSlot>(
                                     stores::open_catalog_store(stores::artistvault_dir(), "bench-machine", "bench"))),
                                 .events = sink,
                                 .runtime = runtime}) {
    service.store(vault::kMainVaultScope)->value.roots = {
        stores::VaultRoot{"bench-root", root.string(), "content", 0, std::nullopt}};
  }
  ~Scanner() { runtime.shutdown(); }

  bool index_only = true;

  void scan() {
    auto scan_state = service.scan_state(vault::kMainVaultScope);
    vault::RunningScan running;
    running.task_id = "bench";
    {
      std::lock_guard lock(scan_state->running_mutex);
      scan_state->running = running;
    }
    vault::ScanProgress task{"bench", "Scanning…", std::nullopt, vault::ScanPhase::running, std::nullopt};
    vault::vault_scan_task(vault::ScanJob{&service, std::string(vault::kMainVaultScope), std::nullopt, index_only, task,
                                          running, scan_state, std::nullopt});
  }
};

struct Figures {
  double seconds = 0;
  Io written;
  std::size_t store_changed = 0;
};

Figures measure(Scanner& s) {
  const Io before = read_io();
  const std::size_t events = s.sink->changes.load();
  const auto t = Clock::now();
  s.scan();
  Figures f;
  f.seconds = seconds_since(t);
  const Io after = read_io();
  f.written = Io{after.wchar - before.wchar, after.write_bytes - before.write_bytes};
  f.store_changed = s.sink->changes.load() - events;
  return f;
}

double b3sum_seconds(const fs::path& root) {
  const auto t = Clock::now();
  std::string cmd = fmt::format("cd '{}' && find . -type f -print0 | xargs -0 b3sum > /dev/null", root.string());
  if (std::system(cmd.c_str()) != 0) return -1;
  return seconds_since(t);
}

void print(const char* what, const Figures& f, std::size_t files) {
  fmt::print("  {:<28} {:8.3f} s  {:9.0f} files/s  wrote {:>12} B (syscalls) {:>12} B (disk)  storeChanged {}\n",
             what, f.seconds, static_cast<double>(files) / f.seconds, f.written.wchar, f.written.write_bytes,
             f.store_changed);
}

Figures best_of(const Figures& a, const Figures& b) { return a.seconds <= b.seconds ? a : b; }

// Rounds of: a first scan into an empty data folder, an unchanged rescan
// with the index in memory, one with the index read from disk, then b3sum
// over the tree; the best of each over the rounds, and its ratio to b3sum's.
void run(const fs::path& scratch, std::size_t files, bool thumbs, int rounds) {
  fs::path root = scratch / fmt::format("tree-{}", files);
  fs::path data = scratch / fmt::format("data-{}", files);
  ::setenv("NOVRA_DATA_DIR", data.c_str(), 1);
  if (thumbs)
    make_picture_tree(root, files);
  else
    make_tree(root, files);
  ::sync();
  fmt::print("{} {} ({}; {} cores; {} rounds):\n", files, thumbs ? "pictures" : "files",
             thumbs ? "full scans with thumbnails" : "index-only scans", std::thread::hardware_concurrency(), rounds);
  const char* first_name = thumbs ? "first scan, thumbnails" : "first scan";
  Figures first{1e9, {}, 0}, warm{1e9, {}, 0}, cold{1e9, {}, 0};
  double b3 = 1e9;
  std::uintmax_t index_size = 0;
  for (int round = 1; round <= rounds; ++round) {
    fs::remove_all(data);
    fs::create_directories(data);
    fmt::print(" round {} (load {:.2f}):\n", round, load_average());
    {
      Scanner s(root);
      s.index_only = !thumbs;
      Figures f = measure(s);
      print(first_name, f, files);
      first = best_of(first, f);
      f = measure(s);
      print("unchanged rescan", f, files);
      warm = best_of(warm, f);
    }
    index_size = 0;
    for (const auto& e : fs::recursive_directory_iterator(data))
      if (e.is_regular_file() && e.path().parent_path().filename() == "index") index_size += e.file_size();
    {
      Scanner s(root);  // a program started again: the index is read from disk
      s.index_only = !thumbs;
      Figures f = measure(s);
      print("unchanged rescan, cold", f, files);
      cold = best_of(cold, f);
    }
    const double t = b3sum_seconds(root);
    fmt::print("  {:<28} {:8.3f} s  {:9.0f} files/s\n", "b3sum (find | xargs)", t, static_cast<double>(files) / t);
    b3 = std::min(b3, t);
  }
  fmt::print(" best (load {:.2f} at the end):\n", load_average());
  print(first_name, first, files);
  print("unchanged rescan", warm, files);
  print("unchanged rescan, cold", cold, files);
  fmt::print("  {:<28} {:8.3f} s\n", "b3sum (find | xargs)", b3);
  fmt::print("  index file {} B; first scan wrote {:.2f} times it; ratios to b3sum: first {:.2f}, rescan {:.2f}, "
             "cold rescan {:.2f}\n",
             index_size, static_cast<double>(first.written.wchar) / static_cast<double>(std::max<std::uintmax_t>(index_size, 1)),
             first.seconds / b3, warm.seconds / b3, cold.seconds / b3);
  fs::remove_all(root);
  fs::remove_all(data);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  bool thumbs = false;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--thumbs")
      thumbs = true;
    else if (arg == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else
      sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  }
  if (sizes.empty()) sizes = {20'000, 200'000};
  const char* base = std::getenv("NOVRA_BENCH_DIR");
  fs::path scratch = fs::path(base && *base ? base : fs::temp_directory_path().c_str()) /
                     fmt::format("novra-rescan-bench-{}", ::getpid());
  fs::create_directories(scratch);
  for (std::size_t n : sizes) run(scratch, n, thumbs, rounds);
  fs::remove_all(scratch);
  return 0;
}
