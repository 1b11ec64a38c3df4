// Asset analysis against the reference tools, side by side in one run:
//   hashing a 1 GiB file            vs  b3sum --num-threads 1
//   512 px thumbnail, 6000x4000 JPEG vs  vipsthumbnail
//   512 px thumbnail, 4096x4096 EXR  vs  vipsthumbnail
//   chunking 10 MiB of Markdown (no peer; throughput)
// Inputs are made at start-up in a private temporary folder. The tools run as
// child processes, so their times include starting them. At the end the
// ratios ours / theirs are printed (below 1 means we are faster).
#include <OpenEXR/ImfArray.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "novra-assets/hash.hpp"
#include "novra-assets/image_encode.hpp"
#include "novra-assets/thumb.hpp"
#include "novra-core/chunker.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The three files lie in dir, so main removes them all with it. The Markdown stays in memory, so
// the chunking benchmark reads no disk.
struct Inputs {
  fs::path dir;
  fs::path big_file, jpeg, exr;
  std::string markdown;
};

// Benchmark functions receive only a State, so they reach the inputs through this pointer. It
// refers to a local of main, set before the benchmarks run.
Inputs* g_inputs = nullptr;

fs::path private_dir() {
  const char* base = std::getenv("TMPDIR");
  const std::string root = std::string(base && *base ? base : "/tmp") + "/novra-bench-" + std::to_string(::getuid());
  ::mkdir(root.c_str(), 0700);
  struct stat info {};
  // The result of mkdir is ignored because the folder may remain from an earlier run; this test
  // decides instead. lstat looks at a link itself, so a symlink under that name fails S_ISDIR, and
  // another user's folder fails the owner check.
  if (::lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) std::abort();
  std::string templ = root + "/assets-XXXXXX";
  if (!::mkdtemp(templ.data())) std::abort();
  return templ;
}

// Starts a program found through PATH, waits for it, and returns true only on exit status 0. Its
// standard output is discarded, while its error output still reaches the terminal.
bool run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // These pointers borrow from argv, which outlives the call. posix_spawnp wants non-const
  // pointers and a null pointer after the last one.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // A signal can interrupt the wait. Without another try, status would still be 0 and read as a
  // successful exit.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void make_inputs(Inputs& in) {
  in.dir = private_dir();
  // The fixed seed gives the same inputs in each run. All inputs draw from this one sequence, so a
  // change to the draws for one also changes those made after it.
  std::mt19937_64 rng(42);

  in.big_file = in.dir / "one-gib.bin";
  {
    std::ofstream out(in.big_file, std::ios::binary);
    // 131072 words of 8 bytes make a 1 MiB block, and 1024 blocks make the 1 GiB that the hash
    // benchmarks report as bytes processed. Keep the two in step.
    std::vector<std::uint64_t> block(1 << 17);
    for (int i = 0; i < 1024; ++i) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }

  // A photo-like 6000 x 4000 picture: smooth gradients with grain.
  {
    novra::assets::RgbaPicture pic;
    pic.width = 6000;
    pic.height = 4000;
    pic.pixels.resize(std::size_t{pic.width} * pic.height * 4);
    for (std::uint32_t y = 0; y < pic.height; ++y)
      for (std::uint32_t x = 0; x < pic.width; ++x) {
        std::uint8_t* p = &pic.pixels[(std::size_t{y} * pic.width + x) * 4];
        // Gives -8 to 8. The cast comes before the subtraction, which would wrap around in
        // unsigned arithmetic. All three colours share the value, so the grain changes brightness
        // more than hue.
        const int grain = static_cast<int>(rng() % 17) - 8;
        // At x = 5999 the gradient is 5999 * 255 / 6000 = 254, and a grain of 8 makes 262, which
        // the clamp brings back to 255 instead of letting it wrap to 6.
        p[0] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 255 / pic.width) + grain, 0, 255));
        p[1] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(y * 255 / pic.height) + grain, 0, 255));
        p[2] = static_cast<std::uint8_t>(std::clamp(128 + static_cast<int>(60 * std::sin(x * 0.01) * std::cos(y * 0.013)) + grain, 0, 255));
        p[3] = 255;
      }
    auto bytes = novra::assets::encode_jpeg(pic, 90).value();
    in.jpeg = in.dir / "photo.jpg";
    std::ofstream(in.jpeg, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
  }

  // A 4096 x 4096 half-float RGBA EXR with values well above 1.
  {
    in.exr = in.dir / "light.exr";
    const int n = 4096;
    Imf::Array2D<Imf::Rgba> pixels(n, n);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // The peak is 4.0 at pixel (2048, 2048), where red and blue are each half of that, 2.0. At
        // corner (0, 0) the exponent is about -4.19, which leaves v near 0.06.
        const float v = 4.0f * std::exp(-((x - 2048.0f) * (x - 2048.0f) + (y - 2048.0f) * (y - 2048.0f)) / 2e6f);
        pixels[y][x] = Imf::Rgba(v * (x / 4096.0f), v, v * (y / 4096.0f), 1.0f);
      }
    Imf::RgbaOutputFile out(in.exr.c_str(), n, n, Imf::WRITE_RGBA);
    // Strides count pixels, not bytes: 1 to the next column and n to the next row, matching the
    // [y][x] layout of the array.
    out.setFrameBuffer(&pixels[0][0], 1, n);
    out.writePixels(n);
  }

  // 10 MiB of Markdown: front matter, headings, paragraphs, lists, links.
  {
    std::string& md = in.markdown;
    // The tags are written bare, in single quotes and in double quotes with a leading #, so the
    // tag reader meets each form.
    md = "---\ntitle: Studio handbook\ntags: [pipeline, 'lighting', \"#review\"]\n---\n";
    const char* words[] = {"render", "asset", "lighting", "shader", "texture", "review", "pipeline", "camera",
                           "the", "a", "of", "and", "to", "in", "with", "for"};
    int section = 0;
    // The size is tested between sections only, so the text ends with a whole section and runs
    // slightly past 10 MiB.
    while (md.size() < (10u << 20)) {
      md += "\n## Section " + std::to_string(++section) + "\n\n";
      for (int para = 0; para < 6; ++para) {
        for (int w = 0; w < 90; ++w) {
          md += words[rng() % 16];
          // Ends a sentence after every 13th word: the 90 words give six sentences and 12 words
          // that run on into the link.
          md += (w % 13 == 12) ? ". " : " ";
        }
        md += "See [[Note " + std::to_string(rng() % 500) + "]].\n\n";
      }
      md += "- item one\n- item two\n\n";
    }
  }
}

void BM_HashFile_Ours(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(novra::assets::asset_hash_file(g_inputs->big_file).value());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1LL << 30));
}
void BM_HashFile_B3sum(benchmark::State& state) {
  for (auto _ : state)
    if (!run({"b3sum", "--num-threads", "1", "--no-names", g_inputs->big_file.string()})) {
      // The library requires leaving the loop after SkipWithError. The failed run then gets no
      // entry in RatioReporter, and its ratio prints as n/a.
      state.SkipWithError("b3sum failed");
      break;
    }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1LL << 30));
}

void thumb_ours(benchmark::State& state, const fs::path& source, const char* ext) {
  const fs::path pool = g_inputs->dir / "pool";
  for (auto _ : state) {
    auto r = novra::assets::asset_make_thumb(source, ext, "be0c0000", 512, pool);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().text.c_str());
      state.SkipWithError("asset_make_thumb failed");
      break;
    }
    // Removing the pool outside the timed part lets each pass start without the previous output,
    // at no cost to the measured time.
    state.PauseTiming();
    fs::remove_all(pool);
    state.ResumeTiming();
  }
}
void thumb_vips(benchmark::State& state, const fs::path& source) {
  // The bracketed suffix is a libvips save option, here JPEG quality 80. Each pass writes to the
  // same path.
  const std::string out = (g_inputs->dir / "vips-out.jpg").string() + "[Q=80]";
  for (auto _ : state)
    if (!run({"vipsthumbnail", source.string(), "-s", "512", "-o", out})) {
      state.SkipWithError("vipsthumbnail failed");
      break;
    }
}
void BM_ThumbJpeg_Ours(benchmark::State& state) { thumb_ours(state, g_inputs->jpeg, "jpg"); }
void BM_ThumbJpeg_Vips(benchmark::State& state) { thumb_vips(state, g_inputs->jpeg); }
void BM_ThumbExr_Ours(benchmark::State& state) { thumb_ours(state, g_inputs->exr, "exr"); }
void BM_ThumbExr_Vips(benchmark::State& state) { thumb_vips(state, g_inputs->exr); }

void BM_ChunkMarkdown(benchmark::State& state) {
  for (auto _ : state) {
    auto tags = novra::core::markdown_front_matter_tags(g_inputs->markdown);
    auto body = novra::core::markdown_body(g_inputs->markdown);
    auto chunks = novra::core::chunk_markdown(novra::core::markdown_sections(body));
    benchmark::DoNotOptimize(tags);
    benchmark::DoNotOptimize(chunks);
  }
  // Counts the whole text once per pass, front matter included, although three steps go over it.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_inputs->markdown.size()));
}

// Wall time is needed for the comparison, because the work of a child process does not count as
// CPU time of this one. MinTime and UseRealTime also become part of the benchmark's name, which
// RatioReporter looks up, so change them in both places.
BENCHMARK(BM_HashFile_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_HashFile_B3sum)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ThumbJpeg_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ThumbJpeg_Vips)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ThumbExr_Ours)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ThumbExr_Vips)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ChunkMarkdown)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// Prints the usual table, then ours / theirs for each pair.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the wall time per iteration under the full benchmark name, then lets the base class
  // print its table as usual.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nRatios (ours / theirs; goal in brackets):\n");
    ratio("hash 1 GiB vs b3sum --num-threads 1", "BM_HashFile_Ours/min_time:3.000/real_time",
          "BM_HashFile_B3sum/min_time:3.000/real_time", "<= 1.05 (throughput >= 0.95)");
    ratio("thumb 6000x4000 JPEG vs vipsthumbnail", "BM_ThumbJpeg_Ours/min_time:3.000/real_time",
          "BM_ThumbJpeg_Vips/min_time:3.000/real_time", "<= 1.5");
    ratio("thumb 4096x4096 EXR vs vipsthumbnail", "BM_ThumbExr_Ours/min_time:3.000/real_time",
          "BM_ThumbExr_Vips/min_time:3.000/real_time", "<= 1.5");
  }

 private:
  void ratio(const char* what, const std::string& ours, const std::string& theirs, const char* goal) {
    auto a = times_.find(ours), b = times_.find(theirs);
    // Covers a pair with one side filtered out on the command line or failed, and keeps the
    // division from meeting zero.
    if (a == times_.end() || b == times_.end() || b->second <= 0) {
      std::printf("  %-42s  n/a\n", what);
      return;
    }
    // Both times share one unit, so it cancels out: 300 ms against 200 ms prints 1.50.
    std::printf("  %-42s  %.2f  [%s]\n", what, a->second / b->second, goal);
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Inputs inputs;
  // Progress goes to stderr, which keeps standard output for the results.
  std::fprintf(stderr, "making inputs...\n");
  make_inputs(inputs);
  g_inputs = &inputs;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::error_code ec;
  // With an error code, a failed removal does not throw and leaves the exit status alone. The
  // per-user parent folder stays for later runs.
  fs::remove_all(inputs.dir, ec);
  benchmark::Shutdown();
  return 0;
}
