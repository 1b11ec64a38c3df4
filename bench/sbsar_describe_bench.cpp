// Describing material packages: the time to describe a package of 200 and of
// 2,000 description members holding the same bytes in one solid folder (the
// ratio shows whether the cost grows with the members or with the bytes),
// and the peak memory of describing a package whose description sits behind
// 64 MiB of maps in an LZMA folder, beside xz -d on the same 64 MiB.
//
//   bench-sbsar-describe            runs both and prints the figures
//   bench-sbsar-describe --peak F   describes F and exits (the measured child)
// Packages are made with 7z in a scratch folder below $NOVRA_BENCH_DIR
// (default: the system temporary folder) and removed at the end.
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "novra-assets/sbsar/description.hpp"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs argv with stdout to `out` (or /dev/null) and returns its peak RSS in
// KiB, or -1 when it failed.
long run_measured(const std::vector<std::string>& argv, const fs::path& cwd, const char* out = "/dev/null") {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::dup2(fd, 1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage u {};
  if (::wait4(pid, &status, 0, &u) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return u.ru_maxrss;
}

bool run(const std::vector<std::string>& argv, const fs::path& cwd) { return run_measured(argv, cwd) >= 0; }

double describe_ms(const fs::path& pkg, std::size_t& graphs) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    std::FILE* f = std::fopen(pkg.c_str(), "rb");
    if (f == nullptr) return -1;
    const auto t0 = Clock::now();
    auto r = novra::assets::sbsar::sbsar_read_description(f);
    const auto t1 = Clock::now();
    std::fclose(f);
    if (!r) {
      fmt::print(stderr, "{}: {}\n", pkg.string(), r.error().text);
      return -1;
    }
    graphs = r->size();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

// `members` description members of `total` bytes together, one solid folder.
fs::path make_members_package(const fs::path& dir, std::size_t members, std::size_t total) {
  const fs::path src = dir / fmt::format("src-{}", members);
  fs::create_directories(src);
  std::vector<std::string> argv = {"7z", "a", "-bd", "-y", "-m0=LZMA2", "-ms=on", "-mhc=on",
                                   (dir / fmt::format("members-{}.sbsar", members)).string()};
  const std::size_t each = total / members;
  for (std::size_t i = 0; i < members; ++i) {
    std::string xml = fmt::format(
        R"(<sbsdescription><graphs><graph pkgurl="pkg://g{0}" label="Graph {0}"><outputs>)", i);
    while (xml.size() + 40 < each)
      xml += fmt::format(R"(<output uid="{}" identifier="map{}"/>)", xml.size(), xml.size());
    xml += "</outputs></graph></graphs></sbsdescription>";
    const std::string name = fmt::format("d{:05}.xml", i);
    std::ofstream(src / name, std::ios::binary) << xml;
    argv.push_back(name);
  }
  if (!run(argv, src)) return {};
  return argv[7];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--peak") {
    std::FILE* f = std::fopen(argv[2], "rb");
    if (f == nullptr) return 1;
    auto r = novra::assets::sbsar::sbsar_read_description(f);
    std::fclose(f);
    if (r) return 0;
    fmt::print(stderr, "{}\n", r.error().text);
    return 1;
  }
  const char* base = std::getenv("NOVRA_BENCH_DIR");
  const fs::path dir = fs::path(base != nullptr ? base : fs::temp_directory_path().c_str()) /
                       fmt::format("novra-sbsar-bench-{}", ::getpid());
  fs::create_directories(dir);

  constexpr std::size_t kTotal = 4u << 20;
  fmt::print("describe, {} bytes of description in one solid LZMA2 folder (best of 3):\n", kTotal);
  double ms[2] = {0, 0};
  const std::size_t counts[2] = {200, 2000};
  for (int i = 0; i < 2; ++i) {
    const fs::path pkg = make_members_package(dir, counts[i], kTotal);
    std::size_t graphs = 0;
    ms[i] = pkg.empty() ? -1 : describe_ms(pkg, graphs);
    fmt::print("  {:>5} members: {:8.1f} ms ({} graphs)\n", counts[i], ms[i], graphs);
  }
  if (ms[0] > 0 && ms[1] > 0) fmt::print("  ratio 2000/200: {:.2f}\n", ms[1] / ms[0]);

  // 64 MiB of maps, then the description, in one LZMA folder with an 8 MiB
  // dictionary; the same maps as a .lzma stream for xz.
  const fs::path src = dir / "src-peak";
  fs::create_directories(src);
  {
    std::ofstream maps(src / "a.bin", std::ios::binary);
    std::uint32_t x = 12345;
    std::string piece(1u << 20, ' ');
    for (int i = 0; i < 64; ++i) {
      for (auto& c : piece) {
        x = x * 1103515245u + 12345u;
        c = "abcdefgh<>/= \n"[(x >> 16) % 14];
      }
      maps << piece;
    }
    std::ofstream(src / "z.xml", std::ios::binary)
        << R"(<sbsdescription><graphs><graph pkgurl="pkg://g"/></graphs></sbsdescription>)";
  }
  const fs::path pkg = dir / "peak.sbsar";
  const bool made = run({"7z", "a", "-bd", "-y", "-mx=1", "-m0=LZMA:d=8m", "-ms=on", "-mqs=off",
                         pkg.string(), "a.bin", "z.xml"}, src) &&
                    run({"xz", "-k", "-f", "--format=lzma", "--lzma1=preset=1,dict=8MiB", "a.bin"}, src);
  if (made) {
    const long ours = run_measured({fs::read_symlink("/proc/self/exe").string(), "--peak", pkg.string()}, src);
    const long xz = run_measured({"xz", "-d", "-c", "a.bin.lzma"}, src);
    fmt::print("peak RSS, 64 MiB of maps before the description, LZMA with an 8 MiB dictionary:\n");
    fmt::print("  describe (whole process): {:6.1f} MiB\n", ours / 1024.0);
    fmt::print("  xz -d on the same maps:   {:6.1f} MiB\n", xz / 1024.0);
    if (ours > 0 && xz > 0) fmt::print("  ratio ours/xz: {:.2f}\n", static_cast<double>(ours) / xz);
  } else {
    fmt::print(stderr, "could not make the peak-memory packages (7z, xz)\n");
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
