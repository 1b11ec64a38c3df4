// A stand-in for the renderer, written from the command lines the cook and
// the description use:
//   fake_sbsrender info --input <pkg>
//   fake_sbsrender render --input <pkg> --input-graph <url> [--use-preset <label>]
//       [--set-value <id>@<text>]... [--input-graph-output <id>]...
//       --output-path <dir> --output-name {outputNodeName} --output-format png --no-report
// `info` prints $FAKE_SBSRENDER_INFO (a file) or one default graph. `render`
// writes one grey PNG per asked output, at the size "$outputsize@n,n" asks.
// Every run appends its arguments, one per line and then a blank line, to
// $FAKE_SBSRENDER_LOG. $FAKE_SBSRENDER_CONTROL names a file read at each
// run that can hold one of:
//   sleep <ms>            (render only) sleep before writing anything, beside a child of
//                         its own that sleeps as long (its process group
//                         then holds two processes); both pids go to
//                         $FAKE_SBSRENDER_PIDS
//   fail <code> <text>    print <text> on the error output and exit <code>
//   garbage               write bytes that are not a PNG
//   none                  write no files
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string read_file(const char* path) {
  if (path == nullptr) return {};
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void put32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(v >> s));
}

void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  put32(out, static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// An 8-bit grey PNG of side `n`, every pixel `shade`.
std::string grey_png(std::uint32_t n, unsigned char shade) {
  std::string raw;
  raw.reserve(static_cast<std::size_t>(n) * (n + 1));
  for (std::uint32_t y = 0; y < n; ++y) {
    raw.push_back('\0');
    raw.append(n, static_cast<char>(shade));
  }
  uLongf packed_len = compressBound(raw.size());
  std::string packed(packed_len, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_len, reinterpret_cast<const Bytef*>(raw.data()), raw.size(),
            1);
  packed.resize(packed_len);
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  put32(ihdr, n);
  put32(ihdr, n);
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

int usage(const std::string& why) {
  std::cerr << "fake sbsrender: " << why << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (const char* log = std::getenv("FAKE_SBSRENDER_LOG")) {
    std::ofstream out(log, std::ios::app);
    for (const auto& a : args) out << a << "\n";
    out << "\n";
  }
  std::istringstream control(read_file(std::getenv("FAKE_SBSRENDER_CONTROL")));
  std::string mode;
  control >> mode;
  if (mode == "fail") {
    int code = 1;
    control >> code;
    std::string text;
    std::getline(control, text);
    std::cerr << text;
    return code;
  }
  if (args.empty()) return usage("no command");

  if (args[0] == "info") {
    if (args.size() != 3 || args[1] != "--input") return usage("info takes --input <pkg>");
    const std::string info = read_file(std::getenv("FAKE_SBSRENDER_INFO"));
    std::cout << (info.empty() ? "GRAPH-URL pkg://fake/Graph\nOUTPUT basecolor baseColor\nOUTPUT normal\n" : info);
    return 0;
  }
  if (args[0] != "render") return usage("unknown command " + args[0]);

  if (mode == "sleep") {
    long ms = 0;
    control >> ms;
    const pid_t helper = ::fork();
    if (helper == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      ::_exit(0);
    }
    if (const char* pids = std::getenv("FAKE_SBSRENDER_PIDS")) {
      std::ofstream out(pids, std::ios::app);
      out << ::getpid() << "\n" << helper << "\n";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  std::string input, graph, out_dir, name, format;
  std::vector<std::string> outputs;
  std::uint32_t size = 0;
  bool no_report = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--no-report") {
      no_report = true;
      continue;
    }
    if (i + 1 >= args.size()) return usage(a + " needs a value");
    const std::string& v = args[++i];
    if (a == "--input") input = v;
    else if (a == "--input-graph") graph = v;
    else if (a == "--input-graph-output") outputs.push_back(v);
    else if (a == "--output-path") out_dir = v;
    else if (a == "--output-name") name = v;
    else if (a == "--output-format") format = v;
    else if (a == "--use-preset") continue;
    else if (a == "--set-value") {
      if (v.rfind("$outputsize@", 0) == 0) {
        const unsigned log2 = static_cast<unsigned>(std::stoul(v.substr(12)));
        if (log2 > 13) return usage("size too large");
        size = 1u << log2;
      }
    } else {
      return usage("unknown argument " + a);
    }
  }
  if (input.empty() || !std::filesystem::is_regular_file(input)) return usage("no such package " + input);
  if (out_dir.empty() || format != "png" || !no_report || size == 0) return usage("incomplete command line");
  if (mode == "none") return 0;
  if (graph.empty()) {
    // A preview of every output at the default values, named as the
    // renderer names them without --output-name: <graph>_<output>.png.
    if (!name.empty() || !outputs.empty()) return usage("a preview takes no output choice");
    unsigned char shade = 20;
    for (const char* id : {"basecolor", "Normal", "specular", "height", "displacement"}) {
      std::ofstream file(std::filesystem::path(out_dir) / (std::string("Brick_") + id + ".png"), std::ios::binary);
      file << (mode == "garbage" ? std::string("not a png") : grey_png(size, shade));
      shade = static_cast<unsigned char>(shade + 20);
    }
    return 0;
  }
  if (name != "{outputNodeName}") return usage("incomplete command line");
  unsigned char shade = 40;
  for (const auto& id : outputs) {
    std::ofstream file(std::filesystem::path(out_dir) / (id + ".png"), std::ios::binary);
    file << (mode == "garbage" ? std::string("this is not a png at all") : grey_png(size, shade));
    shade = static_cast<unsigned char>(shade + 40);
  }
  return 0;
}
