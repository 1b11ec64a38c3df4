/*
 * Hands a Substance package to another program, either through the system's opener or by starting
 * Designer as a child process. Packages given as bytes or as a team-server file are first put on
 * disk under a temporary folder, and then take the same last step as a package that already has a
 * path. Success means the open request or the start went through, not that the program has read
 * the file. For that reason the written files are left in place when the functions return.
 */
#include "src/substance/player.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "novra-core/text.hpp"
#include "platform/process_alive.hpp"
#include "platform/spawn_process.hpp"
#include "src/app/task_runtime.hpp"
#include "src/substance/cook_cache.hpp"
#include "src/substance/renderer_locate.hpp"
#include "src/substance/server_source.hpp"
#include "src/substance/sources.hpp"

namespace novra::app::substance {
namespace fs = std::filesystem;

namespace {

// Links are followed, so a dangling link counts as absent. A folder counts as present, which the
// ".app" entry in designer_locate needs.
bool exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Works on code points, so one accented letter gives one "-" and not one for each of its bytes.
// "Wood Floor/2" becomes "Wood-Floor-2.sbsar".
std::string sbs_player_file_name(std::string_view name) {
  std::string out;
  for (char32_t c : core::utf8_decode_lossy(core::unicode_trim(name))) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    out.push_back(keep ? static_cast<char>(c) : '-');
  }
  // An empty name, or one with nothing but dashes and dots left, such as "***", becomes
  // "material.sbsar".
  if (out.find_first_not_of("-.") == std::string::npos) out = "material";
  // The extension test ignores case, so "Oak.SBSAR" stays as it is and does not gain a second
  // extension.
  if (!core::ascii_lower(out).ends_with(".sbsar")) out += ".sbsar";
  return out;
}

std::expected<void, core::ApiError> sbs_player_open_path(Opener& opener, const fs::path& sbsar) {
  auto opened = opener.open_path(fs::path(core::utf8_lossy(sbsar.native())));
  if (!opened) return std::unexpected(core::api_error_internal("open in Player: " + opened.error().text));
  return {};
}

// The name is joined to the work folder as given, so it must be a bare file name such as
// sbs_player_file_name returns.
std::expected<void, core::ApiError> sbs_player_open_bytes(Opener& opener, const std::string& name,
                                                          const std::string& bytes) {
  auto work = sbs_work_dir("player");
  if (!work) return std::unexpected(work.error());
  const fs::path file = *work / name;
  {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings a failed write, such as on a full disk, to light before the opener is
    // called. The inner block then closes the file ahead of the open.
    if (!out.flush()) return std::unexpected(core::api_error_io("cannot write " + file.string()));
  }
  return sbs_player_open_path(opener, file);
}

std::expected<void, core::ApiError> sbs_player_open_server_file(Opener& opener, const ServerSession& session,
                                                                const std::string& plugin_id, const std::string& coll,
                                                                const std::string& file_id) {
  auto temp = sbs_temp_dir();
  if (!temp) return std::unexpected(temp.error());
  // The folder name comes from the collection and file id, so opening the same file again lands in
  // the same folder. It is emptied first, so an earlier download does not stay beside the new one.
  const fs::path folder = *temp / "novra-sbs-player" / safe_name_chars(coll + "-" + file_id, 200);
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(core::api_error_from_io(ec));
  auto sbsar = sbs_source_local_file(session, plugin_id, coll, file_id, std::nullopt, folder, true);
  if (!sbsar) return std::unexpected(sbsar.error());
  return sbs_player_open_path(opener, *sbsar);
}

// The environment variable comes first, then the fixed install places, then the renderer's own
// folder. A variable that names nothing on disk is passed over and the search goes on.
std::optional<fs::path> designer_locate() {
  if (const char* env = std::getenv("NOVRA_SBS_DESIGNER"); env != nullptr && *env != '\0' && core::valid_utf8(env)) {
    if (exists(env)) return fs::path(env);
  }
  for (const char* fixed : {"/opt/Adobe/Adobe_Substance_3D_Designer/Adobe_Substance_3D_Designer",
                            "/opt/Allegorithmic/Substance_Designer/substancedesigner",
                            "/Applications/Adobe Substance 3D Designer.app"}) {
    if (exists(fixed)) return fs::path(fixed);
  }
  if (auto render = sbsrender_locate()) {
    const fs::path beside = render->parent_path() / "Adobe_Substance_3D_Designer";
    if (is_regular(beside)) return beside;
  }
  return std::nullopt;
}

std::expected<void, core::ApiError> designer_open(const fs::path& designer, const fs::path& sbsar) {
  platform::ProcessSpec spec;
  spec.argv = {designer.string(), sbsar.string()};
  auto child = platform::spawn_process(spec, {platform::Stdio::null, platform::Stdio::null, platform::Stdio::null});
  if (!child) return std::unexpected(core::api_error_from_io(child.error().error));
  // The child is not waited for here. Reaping it in the background keeps it from staying a zombie
  // once it ends.
  platform::reap_when_done(default_runtime(), child->pid);
  return {};
}

}  // namespace novra::app::substance
