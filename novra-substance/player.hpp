#pragma once
// Opening a package in the outside Substance tools: the player (the
// desktop's handler for .sbsar files, through the shell's opener) and
// Substance 3D Designer, found by $NOVRA_SBS_DESIGNER, fixed install paths
// or beside the renderer, and started with the package as its one argument
// (an argument vector, never a shell line), then left running.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-substance/server_files.hpp"

namespace novra::platform {
class Runtime;
}

namespace novra::substance {

// Hands a file to the desktop's default application; the error's message
// is the desktop's own text.
using SbsOpenPath = std::function<std::expected<void, core::ApiError>(const std::filesystem::path&)>;

// The name a page gives the package, made a plain file name ending in
// ".sbsar": white space trimmed, every other character than ASCII letters,
// digits, "-", "." and "_" replaced by "-", "material" when nothing else is
// left.
std::string sbs_player_file_name(std::string_view name);

// Writes the bytes into a new "player" work folder under `name` and opens
// that file. The folder stays: the player reads the file after the answer.
[[nodiscard]] std::expected<void, core::ApiError> sbs_player_open_bytes(const SbsOpenPath& open, const std::string& name,
                                                                        const std::string& bytes);
[[nodiscard]] std::expected<void, core::ApiError> sbs_player_open_path(const SbsOpenPath& open, const std::filesystem::path& sbsar);

// The latest version of a team-server file, extracted afresh into its own
// player folder (emptied first), then opened.
[[nodiscard]] std::expected<void, core::ApiError> sbs_player_open_server_file(const SbsOpenPath& open, const SbsServer& server,
                                                                              const std::string& plugin_id,
                                                                              const std::string& coll,
                                                                              const std::string& file_id);

std::optional<std::filesystem::path> designer_locate();
// Starts Designer on the package; its life is its own (a task of `runtime`
// reaps it when it ends).
[[nodiscard]] std::expected<void, core::ApiError> designer_open(platform::Runtime& runtime,
                                                                const std::filesystem::path& designer,
                                                                const std::filesystem::path& sbsar);

}  // namespace novra::substance
