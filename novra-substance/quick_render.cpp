/*
 * Renders one package with the external renderer and returns the recognised PNG files as base64
 * text held in memory. The package comes from bytes, a local path or a server file, and each of
 * these routes first locates the renderer, then makes a work folder, then hands over to
 * sbs_quick_render with the "out" folder below it. That function runs the program and sorts the
 * written files by usage. A WorkFolder object in the caller deletes the files on return, so
 * whatever is needed from them has to be in the result by then.
 */
#include "novra-substance/quick_render.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>

#include "novra-core/base64.hpp"
#include "novra-core/json_write.hpp"
#include "novra-core/text.hpp"
#include "novra-core/try.hpp"
#include "novra-substance/cook_cache.hpp"
#include "novra-substance/render_run.hpp"
#include "novra-substance/renderer_locate.hpp"
#include "novra-substance/server_source.hpp"

namespace novra::substance {
namespace fs = std::filesystem;

namespace {

// Passed to the run as its time limit; past it the run ends with the timeout error of
// sbsrender_wait.
constexpr std::chrono::seconds kRenderLimit{120};

core::ApiError not_found() {
  return core::api_error_invalid_argument("sbsrender not found (install Substance 3D Designer or the Automation Toolkit)");
}

// Removes the work folder however the render ends.
struct WorkFolder {
  fs::path path;
  // The error_code overload reports a failed removal in ec, which is dropped here; an exception
  // leaving a destructor would end the program.
  ~WorkFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

// Gives {"maps":[{"usage":"normal","pngB64":"..."}]}; a result without maps still has the "maps"
// array, only empty.
void write_json(core::json::Writer& w, const SbsRenderResult& r) {
  w.begin_object().key("maps").begin_array();
  for (const auto& m : r.maps) w.begin_object().member("usage", m.usage).member("pngB64", m.pngB64).end_object();
  w.end_array().end_object();
}

// Works on the whole path text, so "/w/out/wood_BaseColor.png" loses its last four characters and
// gives "basecolor". "wood_base_color.png" gives "color", which is not in the table, so the file
// has no usage. The suffix is compared without regard to case, but the extension only as ".png" or
// ".PNG".
std::optional<std::string> sbs_render_usage(std::string_view text) {
  if (!text.ends_with(".png") && !text.ends_with(".PNG")) return std::nullopt;
  text.remove_suffix(4);
  const std::size_t under = text.rfind('_');
  if (under == std::string_view::npos) return std::nullopt;
  const std::string suffix = core::ascii_lower(text.substr(under + 1));
  // Synonyms share one usage, so "metalness" answers as "metallic" and "displacement" as "height".
  // A name missing here makes the render skip that file without an error.
  static constexpr std::pair<std::string_view, std::string_view> kUsages[] = {
      {"ao", "ao"},           {"ambientocclusion", "ao"}, {"basecolor", "basecolor"}, {"normal", "normal"},
      {"roughness", "roughness"}, {"metallic", "metallic"}, {"metalness", "metallic"},  {"height", "height"},
      {"displacement", "height"}, {"emissive", "emissive"}, {"emission", "emissive"},  {"opacity", "opacity"},
      {"alpha", "opacity"},
  };
  for (const auto& [name, usage] : kUsages) {
    if (suffix == name) return std::string(usage);
  }
  return std::nullopt;
}

std::expected<SbsRenderResult, core::ApiError> sbs_quick_render(const fs::path& exe, const fs::path& sbsar,
                                                                const fs::path& out, std::uint32_t size_log2) {
  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) return std::unexpected(core::api_error_from_io(ec));
  // The size is an exponent of two: 5 is 32 pixels and 11 is 2048. Values outside are moved to the
  // nearer end rather than refused, so 0 renders at 32 and 20 at 2048.
  const std::uint32_t n = std::clamp<std::uint32_t>(size_log2, 5, 11);
  // The run needs a cancel flag; this one stays false, so only the program's exit, a failed wait
  // or the time limit ends the wait.
  const std::atomic<bool> never{false};
  // The exponent is given twice for a square image: size_log2 10 becomes "$outputsize@10,10", 1024
  // by 1024 pixels. A failed run returns here, before any output is looked at.
  TRY(sbsrender_run({exe.string(), "render", "--input", sbsar.string(), "--output-path", out.string(),
                     "--output-format", "png", "--set-value",
                     "$outputsize@" + std::to_string(n) + "," + std::to_string(n), "--no-report"},
                    kRenderLimit, never));
  SbsRenderResult result;
  // Looks at the direct children of `out` only; files in subfolders are not found.
  fs::directory_iterator it(out, ec);
  if (ec) return std::unexpected(core::api_error_from_io(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(core::api_error_from_io(ec));
    const fs::path file = it->path();
    auto usage = sbs_render_usage(core::utf8_lossy(file.native()));
    if (!usage) continue;
    // One map per usage: the first file met is kept. Directory order is unspecified, so with both
    // a "_height" and a "_displacement" file either one may be the answer.
    if (std::any_of(result.maps.begin(), result.maps.end(), [&](const SbsRenderMap& m) { return m.usage == *usage; }))
      continue;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(core::api_error_io("cannot read " + file.string()));
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    result.maps.push_back({std::move(*usage), core::base64_encode(bytes)});
  }
  return result;
}

std::expected<SbsRenderResult, core::ApiError> sbs_render_bytes(std::string bytes, std::uint32_t size_log2) {
  const auto exe = sbsrender_locate();
  if (!exe) return std::unexpected(not_found());
  const fs::path work = TRY(sbs_work_dir("render"));
  // Set up as soon as the folder exists, so each later return removes it. The return value is
  // built before this destructor runs, which lets the render read its files first.
  WorkFolder folder{work};
  const fs::path sbsar = work / "material.sbsar";
  {
    // The inner block closes the stream before the renderer opens the file. A stream that failed
    // to open or write stays in its failed state, so the one check after flush covers all three
    // steps.
    std::ofstream out(sbsar, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return std::unexpected(core::api_error_io("cannot write " + sbsar.string()));
  }
  return sbs_quick_render(*exe, sbsar, work / "out", size_log2);
}

std::expected<SbsRenderResult, core::ApiError> sbs_render_asset(const fs::path& sbsar, std::uint32_t size_log2) {
  const auto exe = sbsrender_locate();
  if (!exe) return std::unexpected(not_found());
  // The package is read where it lies; the work folder holds only the output, so its removal
  // leaves the asset alone.
  const fs::path work = TRY(sbs_work_dir("render-asset"));
  WorkFolder folder{work};
  return sbs_quick_render(*exe, sbsar, work / "out", size_log2);
}

std::expected<SbsRenderResult, core::ApiError> sbs_render_server_file(const SbsServer& server,
                                                                      const std::string& plugin_id,
                                                                      const std::string& coll, const std::string& file_id,
                                                                      std::uint32_t size_log2) {
  const auto exe = sbsrender_locate();
  if (!exe) return std::unexpected(not_found());
  const fs::path work = TRY(sbs_work_dir("render-server"));
  WorkFolder folder{work};
  // No version is given, which asks for the latest. The package is extracted into the work folder
  // itself, beside "out", and goes with it when the function returns.
  const fs::path sbsar = TRY(sbs_source_local_file(server, plugin_id, coll, file_id, std::nullopt, work, false));
  return sbs_quick_render(*exe, sbsar, work / "out", size_log2);
}

}  // namespace novra::substance
