// Vault scans of a made-up tree of small files: the first scan, an unchanged
// rescan with the index in memory, and one after the program started again
// (the index read from disk), each with its wall and CPU time, the bytes it
// wrote (from /proc/self/io: passed to write(2), and the page-cache pages it
// dirtied, which the disk receives) and the storeChanged events it sent;
// beside them b3sum hashing the same tree, in the same rounds. What the
// first scan wrote is set beside what it stores: the index file and the
// thumbnails, by their bytes and by the blocks they take.
//
//   bench-vault-rescan [--thumbs] [--rounds N] [files...]   default: 5 rounds of 20000 and 200000
// With --thumbs the tree holds small pictures (64x64 TGA, each its own) and
// the scans are full ones, each picture read once for its hash, sniff and
// thumbnail; without it, small text models and index-only scans.
// The tree is made in a scratch folder below $NOVRA_BENCH_DIR (default: the
// system temporary folder) and removed at the end.
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

// CPU seconds, user and system, of this process or of its waited-for children.
double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

struct Figures {
  double seconds = 0;
  double cpu = 0;
  Io written;
  std::size_t store_changed = 0;
};

Figures measure(Scanner& s) {
  const Io before = read_io();
  const std::size_t events = s.sink->changes.load();
  const double cpu = cpu_seconds(RUSAGE_SELF);
  const auto t = Clock::now();
  s.scan();
  Figures f;
  f.seconds = seconds_since(t);
  f.cpu = cpu_seconds(RUSAGE_SELF) - cpu;
  const Io after = read_io();
  f.written = Io{after.wchar - before.wchar, after.write_bytes - before.write_bytes};
  f.store_changed = s.sink->changes.load() - events;
  return f;
}

Figures b3sum_run(const fs::path& root) {
  const double cpu = cpu_seconds(RUSAGE_CHILDREN);
  const auto t = Clock::now();
  std::string cmd = fmt::format("cd '{}' && find . -type f -print0 | xargs -0 b3sum > /dev/null", root.string());
  if (std::system(cmd.c_str()) != 0) return Figures{-1, -1, {}, 0};
  return Figures{seconds_since(t), cpu_seconds(RUSAGE_CHILDREN) - cpu, {}, 0};
}

void print(const char* what, const Figures& f, std::size_t files) {
  fmt::print("  {:<28} {:8.3f} s (cpu {:6.3f} s) {:9.0f} files/s  wrote {:>11} B (syscalls) {:>11} B (disk)  "
             "storeChanged {}\n",
             what, f.seconds, f.cpu, static_cast<double>(files) / f.seconds, f.written.wchar, f.written.write_bytes,
             f.store_changed);
}

// The files below a folder: their bytes and the blocks they take.
struct Stored {
  std::uintmax_t files = 0;
  std::uintmax_t bytes = 0;
  std::uintmax_t allocated = 0;
};

Stored stored_below(const fs::path& dir) {
  Stored out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    struct stat info {};
    if (::lstat(e.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    ++out.files;
    out.bytes += static_cast<std::uintmax_t>(info.st_size);
    out.allocated += static_cast<std::uintmax_t>(info.st_blocks) * 512;
  }
  return out;
}

struct Series {
  std::vector<double> values;
  double best() const { return *std::min_element(values.begin(), values.end()); }
  double median() const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
};

struct Row {
  Series seconds, cpu, wchar, disk;
  std::size_t store_changed = 0;
  void add(const Figures& f) {
    seconds.values.push_back(f.seconds);
    cpu.values.push_back(f.cpu);
    wchar.values.push_back(static_cast<double>(f.written.wchar));
    disk.values.push_back(static_cast<double>(f.written.write_bytes));
    store_changed = std::max(store_changed, f.store_changed);
  }
  void print(const char* what) const {
    fmt::print("  {:<28} best {:7.3f} s, median {:7.3f} s (cpu {:6.3f} s); wrote {:.0f} B (syscalls), "
               "{:.0f} to {:.0f} B, median {:.0f} B (disk); storeChanged at most {}\n",
               what, seconds.best(), seconds.median(), cpu.median(), wchar.median(), disk.best(),
               *std::max_element(disk.values.begin(), disk.values.end()), disk.median(), store_changed);
  }
};

// Rounds of: a first scan into an empty data folder, an unchanged rescan
// with the index in memory, one with the index read from disk, then b3sum
// over the tree; the best and the median of each over the rounds, and their
// ratios to b3sum's.
void run(const fs::path& scratch, std::size_t files, bool thumbs, int rounds) {
  fs::path root = scratch / fmt::format("tree-{}", files);
  fs::path data = scratch / fmt::format("data-{}", files);
  ::setenv("NOVRA_DATA_DIR", data.c_str(), 1);
  if (thumbs)
    make_picture_tree(root, files);
  else
    make_tree(root, files);
  ::sync();
  fmt::print("{} {} ({}; {} cores; {} rounds; load {:.2f}):\n", files, thumbs ? "pictures" : "files",
             thumbs ? "full scans with thumbnails" : "index-only scans", std::thread::hardware_concurrency(), rounds,
             load_average());
  const char* first_name = thumbs ? "first scan, thumbnails" : "first scan";
  Row first, warm, cold, b3;
  Stored index, pool;
  for (int round = 1; round <= rounds; ++round) {
    fs::remove_all(data);
    fs::create_directories(data);
    ::sync();  // what removing the last round's data left to write is not this round's
    fmt::print(" round {} (load {:.2f}):\n", round, load_average());
    {
      Scanner s(root);
      s.index_only = !thumbs;
      Figures f = measure(s);
      print(first_name, f, files);
      first.add(f);
      f = measure(s);
      print("unchanged rescan", f, files);
      warm.add(f);
    }
    index = stored_below(stores::artistvault_dir() / "index");
    pool = stored_below(stores::artistvault_dir() / "thumbs-local");
    {
      Scanner s(root);  // a program started again: the index is read from disk
      s.index_only = !thumbs;
      Figures f = measure(s);
      print("unchanged rescan, cold", f, files);
      cold.add(f);
    }
    const Figures t = b3sum_run(root);
    fmt::print("  {:<28} {:8.3f} s (cpu {:6.3f} s) {:9.0f} files/s\n", "b3sum (find | xargs)", t.seconds, t.cpu,
               static_cast<double>(files) / t.seconds);
    b3.add(t);
  }
  fmt::print(" over the rounds (load {:.2f} at the end):\n", load_average());
  first.print(first_name);
  warm.print("unchanged rescan");
  cold.print("unchanged rescan, cold");
  fmt::print("  {:<28} best {:7.3f} s, median {:7.3f} s (cpu {:6.3f} s)\n", "b3sum (find | xargs)", b3.seconds.best(),
             b3.seconds.median(), b3.cpu.median());
  const double stored = static_cast<double>(index.bytes + pool.bytes);
  const double allocated = static_cast<double>(index.allocated + pool.allocated);
  fmt::print("  stored: index {} B in {} file(s), thumbnails {} B in {} files; {:.0f} B in all, taking {:.0f} B of "
             "blocks\n",
             index.bytes, index.files, pool.bytes, pool.files, stored, allocated);
  fmt::print("  first scan wrote {:.2f} times what it stores (syscalls), {:.2f} (disk, median; {:.2f} of the blocks)\n",
             first.wchar.median() / std::max(stored, 1.0), first.disk.median() / std::max(stored, 1.0),
             first.disk.median() / std::max(allocated, 1.0));
  fmt::print("  ratios to b3sum, best and median: first {:.2f} and {:.2f}, rescan {:.2f} and {:.2f}, cold rescan {:.2f} "
             "and {:.2f}\n",
             first.seconds.best() / b3.seconds.best(), first.seconds.median() / b3.seconds.median(),
             warm.seconds.best() / b3.seconds.best(), warm.seconds.median() / b3.seconds.median(),
             cold.seconds.best() / b3.seconds.best(), cold.seconds.median() / b3.seconds.median());
  fs::remove_all(root);
  fs::remove_all(data);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  bool thumbs = false;
  int rounds = 5;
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
