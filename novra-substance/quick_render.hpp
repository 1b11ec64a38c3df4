#pragma once
// The quick render: the renderer on a package at its default values and one
// square size (32 to 2048 pixels), its PNG files mapped to material usages
// by the suffix of their names and answered inline. No cache, no
// cancellation; every work folder is removed before the answer.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/api_error.hpp"
#include "novra-substance/server_files.hpp"

namespace novra::core::json {
class Writer;
}

namespace novra::substance {

struct SbsRenderMap {
  std::string usage;
  std::string pngB64;
};
struct SbsRenderResult {
  std::vector<SbsRenderMap> maps;
};
void write_json(core::json::Writer& w, const SbsRenderResult& r);

// The usage a written file's name gives (the text after its last "_"), or
// none.
std::optional<std::string> sbs_render_usage(std::string_view path_text);

[[nodiscard]] std::expected<SbsRenderResult, core::ApiError> sbs_quick_render(const std::filesystem::path& exe,
                                                                              const std::filesystem::path& sbsar,
                                                                              const std::filesystem::path& out,
                                                                              std::uint32_t size_log2);
[[nodiscard]] std::expected<SbsRenderResult, core::ApiError> sbs_render_bytes(std::string bytes, std::uint32_t size_log2);
// The latest version of a team-server file, extracted into the work folder.
[[nodiscard]] std::expected<SbsRenderResult, core::ApiError> sbs_render_server_file(const SbsServer& server,
                                                                                    const std::string& plugin_id,
                                                                                    const std::string& coll,
                                                                                    const std::string& file_id,
                                                                                    std::uint32_t size_log2);
[[nodiscard]] std::expected<SbsRenderResult, core::ApiError> sbs_render_asset(const std::filesystem::path& sbsar,
                                                                              std::uint32_t size_log2);

}  // namespace novra::substance
