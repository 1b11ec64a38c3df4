// Hashing one 1 GiB file, ours beside `b3sum --num-threads 1`, in one run:
// the two take turns for a number of rounds (the file in the page cache for
// both), and the best and median wall time of each are printed with their
// ratio, ours / b3sum (below 1 means we are faster), and the same for CPU
// time (user + system), which a loaded machine disturbs less. b3sum's times
// include starting it.
//
//   bench-hash-file [rounds] [MiB]        default: 9 rounds, 1024 MiB
// The file goes below $NOVRA_BENCH_DIR (default: the system temporary
// folder) and is removed at the end.
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "novra-assets/hash.hpp"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double cpu_seconds(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double own_cpu_seconds() {
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  return cpu_seconds(r);
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

// Runs b3sum on `file` with its output in `out`, adding the CPU time (user
// and system) it took to `cpu`; false when it fails.
bool run_b3sum(const fs::path& file, const fs::path& out, double* cpu = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = {"b3sum", "--num-threads", "1", "--no-names", file.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "b3sum", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return false;
  if (cpu) *cpu = cpu_seconds(usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Summary {
  double best, median;
};

Summary summarise(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return {times.front(), times[times.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const std::size_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  const char* base = std::getenv("NOVRA_BENCH_DIR");
  const fs::path scratch = fs::path(base && *base ? base : fs::temp_directory_path().c_str()) /
                           fmt::format("novra-hash-bench-{}", ::getpid());
  fs::create_directories(scratch);
  const fs::path file = scratch / "big";
  const fs::path b3sum_out = scratch / "b3sum.out";
  {
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < mib; ++i) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }

  int failed = 0;
  // One untimed turn each: the file into the page cache, and the digests compared.
  const auto ours_digest = novra::assets::asset_hash_file(file);
  if (!ours_digest || !run_b3sum(file, b3sum_out)) {
    fmt::print(stderr, "hashing failed\n");
    failed = 1;
  } else {
    std::string theirs;
    std::ifstream(b3sum_out) >> theirs;
    if (theirs != *ours_digest) {
      fmt::print(stderr, "digests differ: ours {}, b3sum {}\n", *ours_digest, theirs);
      failed = 1;
    }
  }

  std::vector<double> ours, b3sum, ours_cpu, b3sum_cpu;
  const std::string load_before = load_average();
  for (int round = 0; !failed && round < rounds; ++round) {
    auto t = Clock::now();
    const double cpu = own_cpu_seconds();
    if (!novra::assets::asset_hash_file(file)) failed = 1;
    ours.push_back(seconds_since(t));
    ours_cpu.push_back(own_cpu_seconds() - cpu);
    t = Clock::now();
    double their_cpu = 0;
    if (!run_b3sum(file, b3sum_out, &their_cpu)) failed = 1;
    b3sum.push_back(seconds_since(t));
    b3sum_cpu.push_back(their_cpu);
  }
  if (!failed) {
    const Summary o = summarise(ours), b = summarise(b3sum);
    const Summary oc = summarise(ours_cpu), bc = summarise(b3sum_cpu);
    fmt::print("hashing a {} MiB file, {} alternating rounds; load average {} at the start, {} at the end\n", mib,
               rounds, load_before, load_average());
    fmt::print("  ours                    best {:.3f} s  median {:.3f} s\n", o.best, o.median);
    fmt::print("  b3sum --num-threads 1   best {:.3f} s  median {:.3f} s\n", b.best, b.median);
    fmt::print("  ratio ours / b3sum      best {:.2f}  median {:.2f}\n", o.best / b.best, o.median / b.median);
    fmt::print("  CPU time (user + system): ours best {:.3f} s median {:.3f} s, b3sum best {:.3f} s median {:.3f} s, "
               "ratio best {:.2f} median {:.2f}\n",
               oc.best, oc.median, bc.best, bc.median, oc.best / bc.best, oc.median / bc.median);
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return failed;
}
