/*
 * Hands packages to the desktop programs: the Player through the SbsOpenPath callback, Designer as
 * a spawned process. Packages that arrive as bytes or lie on a team server are first put into a
 * file under the private temporary folder, and all the Player routes then end in
 * sbs_player_open_path. Those files are not removed after opening, because the Player may still be
 * reading them when the call returns.
 */
#include "novra-substance/player.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "novra-core/text.hpp"
#include "novra-core/try.hpp"
#include "platform/process_alive.hpp"
#include "platform/spawn_process.hpp"
#include "novra-substance/cook_cache.hpp"
#include "novra-substance/renderer_locate.hpp"
#include "novra-substance/server_source.hpp"
#include "novra-substance/sources.hpp"

namespace novra::substance {
namespace fs = std::filesystem;

namespace {

bool exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Makes a plain ASCII file name, with one "-" for each other character: "Old Wood/é.SBSAR" becomes
// "Old-Wood--.SBSAR", whose suffix already matches without regard to case.
std::string sbs_player_file_name(std::string_view name) {
  std::string out;
  for (char32_t c : core::utf8_decode_lossy(core::unicode_trim(name))) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    out.push_back(keep ? static_cast<char>(c) : '-');
  }
  // Names left with nothing but dashes and dots, the empty one and ".." among them, become
  // "material.sbsar", so the result cannot mean a folder.
  if (out.find_first_not_of("-.") == std::string::npos) out = "material";
  if (!core::ascii_lower(out).ends_with(".sbsar")) out += ".sbsar";
  return out;
}

std::expected<void, core::ApiError> sbs_player_open_path(const SbsOpenPath& open, const fs::path& sbsar) {
  auto opened = open(fs::path(core::utf8_lossy(sbsar.native())));
  if (!opened) return std::unexpected(core::api_error_internal("open in Player: " + opened.error().message));
  return {};
}

std::expected<void, core::ApiError> sbs_player_open_bytes(const SbsOpenPath& open, const std::string& name,
                                                          const std::string& bytes) {
  const fs::path work = TRY(sbs_work_dir("player"));
  // The name has to be a plain file name, as sbs_player_file_name makes: joining an absolute path
  // would replace the work folder.
  const fs::path file = work / name;
  {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One test covers opening, writing and flushing, since a stream keeps its error state. The
    // block then closes the file before the Player is asked to open it.
    if (!out.flush()) return std::unexpected(core::api_error_io("cannot write " + file.string()));
  }
  return sbs_player_open_path(open, file);
}

std::expected<void, core::ApiError> sbs_player_open_server_file(const SbsOpenPath& open, const SbsServer& server,
                                                                const std::string& plugin_id, const std::string& coll,
                                                                const std::string& file_id) {
  const fs::path temp = TRY(sbs_temp_dir());
  // The folder name depends only on the collection and file id, so opening the same file again
  // replaces its earlier copy instead of adding another.
  const fs::path folder = temp / "novra-sbs-player" / safe_name_chars(coll + "-" + file_id, 200);
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  // create_directories has overwritten the result of remove_all, so this reports only a folder
  // that could not be made.
  if (ec) return std::unexpected(core::api_error_from_io(ec));
  return sbs_player_open_path(open, TRY(sbs_source_local_file(server, plugin_id, coll, file_id, std::nullopt, folder, true)));
}

std::optional<fs::path> designer_locate() {
  if (const char* env = std::getenv("NOVRA_SBS_DESIGNER"); env != nullptr && *env != '\0' && core::valid_utf8(env)) {
    // An override that does not exist is passed over and the search goes on with the fixed places.
    if (exists(env)) return fs::path(env);
  }
  for (const char* fixed : {"/opt/Adobe/Adobe_Substance_3D_Designer/Adobe_Substance_3D_Designer",
                            "/opt/Allegorithmic/Substance_Designer/substancedesigner",
                            "/Applications/Adobe Substance 3D Designer.app"}) {
    // Existence is enough here because the macOS ".app" is a folder; beside the renderer a regular
    // file is required.
    if (exists(fixed)) return fs::path(fixed);
  }
  if (auto render = sbsrender_locate()) {
    const fs::path beside = render->parent_path() / "Adobe_Substance_3D_Designer";
    if (is_regular(beside)) return beside;
  }
  return std::nullopt;
}

std::expected<void, core::ApiError> designer_open(platform::Runtime& runtime, const fs::path& designer, const fs::path& sbsar) {
  platform::ProcessSpec spec;
  spec.argv = {designer.string(), sbsar.string()};
  auto child = platform::spawn_process(spec, {platform::Stdio::null, platform::Stdio::null, platform::Stdio::null});
  if (!child) return std::unexpected(core::api_error_from_io(child.error().error));
  // The call does not wait for Designer to exit, so success means only that it was started. An
  // exited child stays a zombie until it is reaped.
  platform::reap_when_done(runtime, child->pid);
  return {};
}

}  // namespace novra::substance
