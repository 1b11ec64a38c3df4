/*
 * Turns a cook request into one sbsrender command and its output files into maps. substance_cook
 * finds the renderer and the package, then checks graph, size, preset, values, seed and outputs
 * before it creates a folder, so a bad request leaves no output folder behind. sbs_collect_maps
 * then reads what the run wrote, and its answer decides whether the folder is kept. The
 * SubstanceState is shared between cooks: it supplies descriptions and records which cache entries
 * are in use.
 */
#include "novra-substance/cook.hpp"

#include <sys/stat.h>

#include <fstream>
#include <map>

#include "novra-assets/sbsar/values.hpp"
#include "novra-core/base64.hpp"
#include "novra-core/text.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"
#include "novra-substance/cook_cache.hpp"
#include "novra-substance/describe.hpp"
#include "novra-substance/render_run.hpp"
#include "novra-substance/renderer_locate.hpp"
#include "novra-substance/sources.hpp"
#include "novra-substance/substance_state.hpp"
#include "novra-substance/value_text.hpp"

namespace novra::substance {
namespace fs = std::filesystem;
using assets::sbsar::SbsGraph;

namespace {

// Sizes are powers of two given by exponent: 5 is 32 pixels, 9 is 512 and 12 is 4096. An exponent
// of 11 is thus the largest that is still answered inline.
constexpr std::uint32_t kMinSizeLog2 = 5;
constexpr std::uint32_t kDefaultSizeLog2 = 9;
constexpr std::uint32_t kLargeFrom = 12;
constexpr std::string_view kMaterialUsages[] = {"basecolor", "normal", "roughness", "metallic",
                                                "height",    "ao",     "emissive",  "opacity"};

core::ApiError invalid(const std::string& m) { return core::api_error_invalid_argument(m); }

// An absent list and an empty one differ: absent picks the outputs with a material usage, or every
// output if the graph has none of those, while empty is an error.
std::expected<std::vector<SbsCookOutput>, core::ApiError> choose_outputs(
    const SbsGraph& g, const std::optional<std::vector<std::string>>& names) {
  std::vector<SbsCookOutput> out;
  if (!names) {
    for (const auto& o : g.outputs) {
      if (std::find(std::begin(kMaterialUsages), std::end(kMaterialUsages), o.usage) != std::end(kMaterialUsages))
        out.push_back({o.id, o.usage});
    }
    if (out.empty()) {
      for (const auto& o : g.outputs) out.push_back({o.id, o.usage});
    }
    return out;
  }
  if (names->empty()) return std::unexpected(invalid("outputs must name at least one usage"));
  for (const auto& name : *names) {
    // The name is brought to its canonical form before comparing, so two spellings of one usage
    // select the same outputs; the id check then keeps each output from being listed twice. One
    // name can also select several outputs that share the usage.
    const std::string u = assets::sbsar::sbs_usage_canonical(name);
    bool any = false;
    for (const auto& o : g.outputs) {
      if (o.usage != u) continue;
      any = true;
      const bool listed = std::any_of(out.begin(), out.end(), [&](const SbsCookOutput& c) { return c.id == o.id; });
      if (!listed) out.push_back({o.id, o.usage});
    }
    if (!any) return std::unexpected(invalid("the graph has no '" + name + "' output"));
  }
  return out;
}

// The first pass rejects keys the graph does not know, the second builds the arguments in the
// order of the graph's inputs. The command line therefore does not depend on the order of keys in
// the request.
std::expected<std::vector<std::string>, core::ApiError> value_args(const SbsGraph& g, const nlohmann::json& values) {
  // An object read from the request: nlohmann keeps its keys in ascending
  // byte order.
  for (const auto& [key, v] : values.items()) {
    const bool known = std::any_of(g.inputs.begin(), g.inputs.end(), [&](const auto& in) { return in.id == key; });
    if (!known) return std::unexpected(invalid("unknown input '" + key + "'"));
  }
  std::vector<std::string> args;
  for (const auto& in : g.inputs) {
    auto it = values.find(in.id);
    if (it == values.end()) continue;
    // Inputs with a "$" name are refused here because substance_cook adds the size and the seed
    // itself; accepting them would set the same input twice.
    if (in.id.starts_with("$")) return std::unexpected(invalid(in.id + ": set it through sizeLog2 / seed"));
    const std::string text = TRY(sbs_value_text(in, *it));
    args.insert(args.end(), {"--set-value", in.id + "@" + text});
  }
  return args;
}

// An output id becomes a file name in the output folder: only plain names
// pass, so a package cannot make the renderer or the collection reach
// outside it.
bool safe_output_id(std::string_view id) {
  // Dots are allowed inside a name, so "base.v2" passes, but a leading dot or ".." does not. The
  // 200 character limit leaves room for the ".png" that is added later.
  if (id.empty() || id.size() > 200 || id.front() == '.' || id.find("..") != std::string_view::npos) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

// A PNG starts with an 8-byte signature, then the length and type of the IHDR chunk, which puts
// the width at byte 16 and the height at byte 20, high byte first: 00 00 02 00 reads as 512. A
// short file or another format gives 0 by 0.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char h[24];
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return {0, 0};
  static constexpr unsigned char kSig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (!std::equal(std::begin(kSig), std::end(kSig), h)) return {0, 0};
  auto be32 = [&](int at) {
    return (std::uint32_t{h[at]} << 24) | (std::uint32_t{h[at + 1]} << 16) | (std::uint32_t{h[at + 2]} << 8) |
           std::uint32_t{h[at + 3]};
  };
  return {be32(16), be32(20)};
}

std::uint64_t now_nanos() { return sbs_unix_nanos(std::chrono::system_clock::now()); }

}  // namespace

// A missing file only drops its map; the call fails when none of the outputs left one, or when a
// file to be sent inline cannot be opened.
std::expected<std::vector<SbsCookedMap>, core::ApiError> sbs_collect_maps(const fs::path& out,
                                                                          const std::vector<SbsCookOutput>& outputs,
                                                                          bool large) {
  std::vector<SbsCookedMap> maps;
  for (const auto& o : outputs) {
    // The check looks at maps already collected, not at outputs already tried: if the first output
    // of a usage wrote no file, the next one with that usage takes its place.
    if (std::any_of(maps.begin(), maps.end(), [&](const SbsCookedMap& m) { return m.usage == o.usage; })) continue;
    const fs::path file = out / (o.id + ".png");
    struct stat st {};
    // The renderer's own file: a link planted in its place is not followed.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    SbsCookedMap m{.usage = o.usage};
    std::tie(m.width, m.height) = png_size(file);
    if (large) {
      m.path = core::utf8_lossy(file.native());
    } else {
      std::ifstream in(file, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), {});
      if (!in.good() && !in.eof()) return std::unexpected(core::api_error_io("cannot read " + file.string()));
      m.pngB64 = core::base64_encode(bytes);
    }
    maps.push_back(std::move(m));
  }
  if (maps.empty()) return std::unexpected(core::api_error_internal("sbsrender produced no maps"));
  return maps;
}

std::expected<SbsCookResult, core::ApiError> substance_cook(SubstanceState& state, const SbsCookRequest& req, const std::atomic<bool>& cancel,
                                                            std::chrono::nanoseconds limit, const SbsCookEnv& env) {
  const auto exe = sbsrender_locate();
  if (!exe) return std::unexpected(invalid("sbsrender not found (install Substance 3D Designer or the Automation Toolkit)"));
  if (!env.resolve_source) return std::unexpected(core::api_error_internal("cook: no package source"));
  const SbsLocalSource src = TRY(env.resolve_source());
  // From here until the cook ends no eviction takes this package's entry.
  SbsEntriesInUse::Hold hold(state.entries, src.cacheEntry);
  // The graph pointer below refers into this description, so desc must stay alive until the
  // arguments and outputs have been built.
  const SharedDescription desc = TRY(sbsrender_describe(state.descriptions, src.sbsarPath));

  const SbsGraph* graph = nullptr;
  if (req.graph) {
    for (const auto& g : desc->graphs) {
      if (g.url == *req.graph) {
        graph = &g;
        break;
      }
    }
    if (graph == nullptr) return std::unexpected(invalid("unknown graph " + *req.graph));
  } else {
    // Without a named graph the first one is used, which needs the list to be non-empty.
    if (desc->graphs.empty()) return std::unexpected(invalid("the .sbsar exposes no graph"));
    graph = &desc->graphs.front();
  }
  const std::uint32_t n = req.sizeLog2.value_or(kDefaultSizeLog2);
  if (n < kMinSizeLog2 || n > kSbsMaxSizeLog2)
    return std::unexpected(invalid("sizeLog2 must be " + std::to_string(kMinSizeLog2) + "..=" + std::to_string(kSbsMaxSizeLog2)));

  std::vector<std::string> args = {"--input-graph", graph->url};
  if (req.preset) {
    const bool known = std::any_of(graph->presets.begin(), graph->presets.end(),
                                   [&](const auto& p) { return p.label == *req.preset; });
    if (!known) return std::unexpected(invalid("unknown preset '" + *req.preset + "'"));
    args.insert(args.end(), {"--use-preset", *req.preset});
  }
  if (req.values) {
    const std::vector<std::string> more = TRY(value_args(*graph, *req.values));
    args.insert(args.end(), more.begin(), more.end());
  }
  // Width and height get the same exponent, so the maps are square: 9 gives "$outputsize@9,9", 512
  // by 512.
  args.insert(args.end(), {"--set-value", "$outputsize@" + std::to_string(n) + "," + std::to_string(n)});
  if (req.seed) {
    // The limit is the largest signed 32-bit value.
    if (*req.seed < 0 || *req.seed > 2147483647) return std::unexpected(invalid("seed must be 0..=2147483647"));
    args.insert(args.end(), {"--set-value", "$randomseed@" + std::to_string(*req.seed)});
  }
  const std::vector<SbsCookOutput> outputs = TRY(choose_outputs(*graph, req.outputs));
  for (const auto& o : outputs) {
    // The ids come from the package and are checked before any of them reaches the command line or
    // becomes a path in sbs_collect_maps.
    if (!safe_output_id(o.id)) return std::unexpected(invalid("output id '" + o.id + "' is not a safe file name"));
    args.insert(args.end(), {"--input-graph-output", o.id});
  }

  // A cook cancelled while it was being prepared stops here, before a folder is created; from now
  // on sbsrender_run watches the flag.
  if (cancel.load()) return std::unexpected(core::api_error_busy(kSbsCancelled));

  const bool large = n >= kLargeFrom;
  fs::path out;
  if (large) {
    // Large cooks go under "cooks" in the package's entry, the folder sbs_cooks_prune scans; the
    // time in nanoseconds keeps successive cooks apart.
    out = src.cacheEntry / "cooks" / std::to_string(now_nanos());
  } else {
    out = TRY(sbs_work_dir("cook"));
  }
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) return std::unexpected(core::api_error_from_io(ec));

  std::vector<std::string> command = {exe->string(), "render", "--input", src.sbsarPath.string()};
  command.insert(command.end(), args.begin(), args.end());
  // sbs_collect_maps looks for the output id followed by ".png", so the name pattern and the
  // format must stay in step with it.
  command.insert(command.end(), {"--output-path", out.string(), "--output-name", "{outputNodeName}", "--output-format",
                                 "png", "--no-report"});

  const auto start = std::chrono::steady_clock::now();
  auto run = sbsrender_run(command, limit, cancel);
  // The empty error only fills the variable until the maps are collected; after a failed run the
  // run's own error is returned first, so it never reaches the caller.
  std::expected<std::vector<SbsCookedMap>, core::ApiError> maps = std::unexpected(core::api_error_internal(""));
  if (run) maps = sbs_collect_maps(out, outputs, large);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // Inline maps are already in memory, so a small cook's folder always goes; a large cook's folder
  // goes only if the run or the collection failed, because its maps are answered as paths into it.
  if (!large || !run || !maps) {
    fs::remove_all(out, ec);
    if (!run) return novra::fail(run.error());
    if (!maps) return novra::fail(maps.error());
  }
  if (large) {
    // The order counts: touching marks the entry as just used, and pruning old cooks first means
    // the eviction measures the entry at its reduced size and may not need to drop other packages.
    sbs_cache_touch(src.cacheEntry);
    sbs_cooks_prune(src.cacheEntry);
    if (auto cache = sbs_cache_dir()) {
      const auto in_use = state.entries.snapshot();
      sbs_cache_evict(*cache, src.cacheEntry, in_use);
    }
    // Only this cook's folder is opened to the web interface, never the
    // whole cache with other packages' files in it.
    if (env.allow_folder) env.allow_folder(out);
  }
  return SbsCookResult{.requestId = req.requestId,
                       .sizeLog2 = n,
                       .maps = std::move(*maps),
                       .cached = src.fromCache,
                       .ms = static_cast<std::uint64_t>(ms.count())};
}

}  // namespace novra::substance
