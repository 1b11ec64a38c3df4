// LZMA and LZMA2 decoding of 100 MiB, beside `xz -dc` on the same streams.
// The input is real: C headers from /usr/include for text and shared
// libraries for binaries; the streams are made by xz with several lc/lp/pb.
// Each figure is the best of five rounds in which xz and ours take turns;
// xz's time includes starting it and writing to /dev/null, ours decodes from
// memory into memory.
//
//   bench-lzma-decode [MiB]        default: 100
// Scratch files go below $NOVRA_BENCH_DIR (default: the system temporary
// folder) and are removed at the end.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "novra-assets/sbsar/lzma.hpp"

namespace {
namespace fs = std::filesystem;
using novra::assets::sbsar::Bytes;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

Bytes read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                           static_cast<std::streamsize>(b.size()));
}

// Regular files under `dir` with a name that `keep` accepts, in sorted order,
// concatenated (and repeated when there are too few) up to `size` bytes.
template <class Keep>
Bytes gather(const fs::path& dir, std::size_t size, Keep keep) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec) && keep(it->path())) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  Bytes out;
  out.reserve(size);
  while (out.size() < size && !files.empty())
    for (const fs::path& f : files) {
      Bytes b = read_all(f);
      out.insert(out.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), size - out.size())));
      if (out.size() >= size) break;
    }
  return out;
}

struct Case {
  const char* name;
  const char* data;  // "text" or "binary"
  bool lzma2;
  std::string filter;  // xz's filter options
};

bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

constexpr int kRounds = 5;

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100;
  const std::size_t size = mib << 20;
  const char* base = std::getenv("NOVRA_BENCH_DIR");
  const fs::path scratch = fs::path(base && *base ? base : fs::temp_directory_path().c_str()) /
                           fmt::format("novra-lzma-bench-{}", ::getpid());
  fs::create_directories(scratch);

  write_all(scratch / "text", gather("/usr/include", size, [](const fs::path& p) {
              auto e = p.extension();
              return e == ".h" || e == ".hpp" || e == ".hxx" || e == ".hh";
            }));
  write_all(scratch / "binary", gather("/usr/lib/x86_64-linux-gnu", size, [](const fs::path& p) {
              return p.filename().string().find(".so") != std::string::npos;
            }));

  const std::vector<Case> cases = {
      {"lzma  text   lc3 lp0 pb2 -6", "text", false, "preset=6,lc=3,lp=0,pb=2"},
      {"lzma  text   lc4 lp0 pb0 -2", "text", false, "preset=2,lc=4,lp=0,pb=0"},
      {"lzma  binary lc0 lp2 pb2 -6", "binary", false, "preset=6,lc=0,lp=2,pb=2"},
      {"lzma2 text   lc3 lp0 pb2 -6", "text", true, "preset=6,lc=3,lp=0,pb=2"},
      {"lzma2 binary lc1 lp3 pb4 -2", "binary", true, "preset=2,lc=1,lp=3,pb=4"},
      {"lzma2 binary lc3 lp0 pb2 -6", "binary", true, "preset=6,lc=3,lp=0,pb=2"},
  };
  // Compress every case at once: xz's raw and .lzma formats use one thread.
  std::string all;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string format = c.lzma2 ? "--format=raw --lzma2=" + c.filter : "--format=lzma --lzma1=" + c.filter;
    all += fmt::format("xz -c {} < '{}' > '{}' & ", format, (scratch / c.data).string(),
                       (scratch / fmt::format("case{}", i)).string());
  }
  all += "wait";
  if (!run(all)) return 1;

  fmt::print("{} MiB each, best of {} rounds, xz and ours taking turns; load average at start: ", mib, kRounds);
  std::fflush(stdout);
  (void)run("cut -d' ' -f1-3 /proc/loadavg");
  fmt::print("  {:<30} {:>9} {:>9} {:>7}\n", "stream", "xz -dc", "ours", "ratio");
  double sum_ratio = 0, worst = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path packed_path = scratch / fmt::format("case{}", i);
    const std::string format = c.lzma2 ? "--format=raw --lzma2=" + c.filter : "--format=lzma";
    const std::string xz_cmd = fmt::format("xz -dc {} < '{}' > /dev/null", format, packed_path.string());
    const Bytes packed = read_all(packed_path);
    const Bytes original = read_all(scratch / c.data);
    double xz = 1e9, ours = 1e9;
    bool same = true;
    // xz and ours take turns, so that a change of load falls on both.
    for (int r = 0; r < kRounds; ++r) {
      auto t = Clock::now();
      if (!run(xz_cmd)) return 1;
      xz = std::min(xz, seconds_since(t));
      t = Clock::now();
      Bytes out;
      if (c.lzma2) {
        auto got = novra::assets::sbsar::lzma2_decode(packed, original.size());
        if (!got) return fmt::print("{}: {}\n", c.name, got.error().text), 1;
        out = std::move(*got);
      } else {
        // A .lzma file: properties byte, dictionary size, length, then the stream.
        const std::uint8_t props[1] = {packed[0]};
        auto got = novra::assets::sbsar::lzma_decode_stream(props, std::span(packed).subspan(13), original.size());
        if (!got) return fmt::print("{}: {}\n", c.name, got.error().text), 1;
        out = std::move(*got);
      }
      ours = std::min(ours, seconds_since(t));
      same = same && out == original;
    }
    const double ratio = ours / xz;
    sum_ratio += ratio;
    worst = std::max(worst, ratio);
    fmt::print("  {:<30} {:8.3f}s {:8.3f}s {:6.2f}x{}\n", c.name, xz, ours, ratio, same ? "" : "  OUTPUT DIFFERS");
  }
  fmt::print("  mean ratio {:.2f}x, worst {:.2f}x (ours / xz)\n", sum_ratio / static_cast<double>(cases.size()), worst);
  fmt::print("load average at end: ");
  std::fflush(stdout);
  (void)run("cut -d' ' -f1-3 /proc/loadavg");
  fs::remove_all(scratch);
  return 0;
}
