/*
 * Describes a local .sbsar package in two stages: the built-in reader first, then the renderer's
 * info listing when the file cannot be opened or read that way. A cache lookup comes before both,
 * and the result of whichever stage succeeds is stored. The reader's error text travels into the
 * renderer stage and is added to the messages for a missing renderer or an empty listing, so the
 * first cause is not lost.
 */
#include "novra-substance/describe.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "novra-assets/sbsar/values.hpp"
#include "novra-core/text.hpp"
#include "novra-core/try.hpp"
#include "novra-substance/render_run.hpp"
#include "novra-substance/renderer_locate.hpp"

namespace novra::substance {
namespace fs = std::filesystem;
using assets::sbsar::SbsGraph;
using assets::sbsar::SbsInput;

namespace {

constexpr std::chrono::seconds kInfoLimit{60};

// One type word of the info text and what it means for an SbsInput. Images, strings and fonts have
// 0 components, and FONT is folded into "string".
struct InfoType {
  std::string_view token;
  std::string_view type;
  unsigned components;
  bool integer;
};
constexpr InfoType kInfoTypes[] = {
    {"FLOAT1", "float", 1, false},  {"FLOAT2", "float2", 2, false}, {"FLOAT3", "float3", 3, false},
    {"FLOAT4", "float4", 4, false}, {"INTEGER1", "int", 1, true},   {"INTEGER2", "int2", 2, true},
    {"INTEGER3", "int3", 3, true},  {"INTEGER4", "int4", 4, true},  {"IMAGE", "image", 0, false},
    {"STRING", "string", 0, false}, {"FONT", "string", 0, false},
};

// Splits on runs of blanks, so no piece is empty: "  a   b " gives "a" and "b". The pieces are
// views into s and must not outlive its text.
std::vector<std::string_view> pieces(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f')) ++i;
    const std::size_t start = i;
    while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f')) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::expected<SharedDescription, core::ApiError> describe_with_renderer(const fs::path& sbsar,
                                                                       const std::string& reader_error) {
  const auto exe = sbsrender_locate();
  if (!exe)
    return std::unexpected(core::api_error_invalid_argument("cannot read the .sbsar description (" + reader_error +
                                                            ") and sbsrender is not installed"));
  const std::atomic<bool> never{false};
  const SbsRunOutput run = TRY(sbsrender_run_captured({exe->string(), "info", "--input", sbsar.string()},
                                                     {.out = true, .err = false}, kInfoLimit, never));
  if (!run.status.exited_with(0)) return std::unexpected(core::api_error_internal("sbsrender info failed"));
  if (!core::valid_utf8(run.out))
    return std::unexpected(core::api_error_io("sbsrender info printed text that is not UTF-8"));
  auto graphs = sbs_info_parse(run.out);
  // A run that exits with 0 but lists no graph counts as a failure, which keeps this route from
  // caching an empty description.
  if (graphs.empty())
    return std::unexpected(core::api_error_internal("sbsrender info described no graph (" + reader_error + ")"));
  return std::make_shared<const assets::sbsar::SbsDescription>(assets::sbsar::SbsDescription{
      .graphs = std::move(graphs), .engine = std::nullopt, .maxSizeLog2 = kSbsMaxSizeLog2, .source = "sbsrender"});
}

}  // namespace

std::vector<SbsGraph> sbs_info_parse(std::string_view text) {
  std::vector<SbsGraph> graphs;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = core::unicode_trim(text.substr(0, nl));
    // Drops the line just taken. After a last line without a newline the rest becomes empty, which
    // ends the loop once that line is handled.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.starts_with("GRAPH-URL ")) {
      SbsGraph g;
      g.url = std::string(core::unicode_trim(line.substr(10)));
      g.label = assets::sbsar::sbs_graph_label_from_url(g.url);
      graphs.push_back(std::move(g));
      continue;
    }
    // Lines before the first GRAPH-URL belong to no graph and are skipped; later ones go to the
    // graph of the latest URL line.
    if (graphs.empty()) continue;
    SbsGraph& g = graphs.back();
    if (line.starts_with("INPUT ")) {
      const auto p = pieces(line.substr(6));
      if (p.size() < 2) continue;
      // "INPUT tint FLOAT3" becomes id and label "tint", type "float3", 3 components. A type word
      // that is not in the table adds no input at all.
      for (const auto& t : kInfoTypes) {
        if (t.token != p[1]) continue;
        SbsInput in;
        in.id = std::string(p[0]);
        in.label = in.id;
        in.type = std::string(t.type);
        in.componentCount = t.components;
        in.isInteger = t.integer;
        in.defaultValue = assets::sbsar::sbs_default_value(t.type, t.components, t.integer, std::nullopt);
        g.inputs.push_back(std::move(in));
        break;
      }
    } else if (line.starts_with("OUTPUT ")) {
      const auto p = pieces(line.substr(7));
      if (p.empty()) continue;
      // The second word gives the usage when there is one; "OUTPUT height" alone takes it from the
      // id.
      g.outputs.push_back({.id = std::string(p[0]),
                           .usage = assets::sbsar::sbs_usage_canonical(p.size() > 1 ? p[1] : p[0]),
                           .label = std::string(p[0]),
                           .format = std::nullopt});
    } else if (line.starts_with("PRESET ")) {
      g.presets.push_back({.label = std::string(core::unicode_trim(line.substr(7)))});
    }
  }
  return graphs;
}

std::expected<SharedDescription, core::ApiError> sbsrender_describe(SbsDescribeCache& cache, const fs::path& sbsar) {
  struct stat st {};
  if (::stat(sbsar.c_str(), &st) != 0) return std::unexpected(core::api_error_from_io({errno, std::generic_category()}));
  // Taken before the file is read: if a rewrite changes the size or time meanwhile, the next call
  // misses the cache and describes the file again. A time of 2 s and 5 ns gives 2000000005.
  SbsDescribeKey key{.path = sbsar,
                     .size = static_cast<std::uintmax_t>(st.st_size),
                     .mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
  if (auto hit = cache.find(key)) return hit;

  SharedDescription d;
  std::string reader_error;
  if (std::FILE* f = std::fopen(sbsar.c_str(), "rb")) {
    auto graphs = assets::sbsar::sbsar_read_description(f);
    std::fclose(f);
    if (graphs) {
      d = std::make_shared<const assets::sbsar::SbsDescription>(assets::sbsar::SbsDescription{
          .graphs = std::move(*graphs), .engine = std::nullopt, .maxSizeLog2 = kSbsMaxSizeLog2, .source = "xml"});
    } else {
      reader_error = graphs.error().text;
    }
  } else {
    reader_error = std::error_code(errno, std::generic_category()).message();
  }
  // Still null when the file could not be opened or the reader failed; reader_error then says why.
  // A renderer failure returns here, before the store.
  if (!d) {
    d = TRY(describe_with_renderer(sbsar, reader_error));
  }
  cache.store(std::move(key), d);
  return d;
}

}  // namespace novra::substance
