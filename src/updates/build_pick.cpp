/*
 * Lets the user pick a signed build in a file dialog and later hands its bytes to the page. The
 * two commands are joined by PickedBuilds, a map from target to path behind a mutex: picking
 * stores the path, reading looks it up. The page names only the target when it reads, and a read
 * before a successful pick is refused. The signature is taken from a ".sig" file beside the build
 * and travels in the answer to the pick.
 */
#include "src/updates/build_pick.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "novra-core/text.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/updates/update_state.hpp"

namespace novra::app::updates {
namespace {

namespace fs = std::filesystem;

// The answer to a pick. It carries the file name but not the folder; the full path stays in
// PickedBuilds.
struct PickedBuild {
  std::string name;
  std::uint64_t size = 0;
  std::optional<std::string> version;  // null when the name carries none
  std::string signature;
};

void write_json(core::json::Writer& w, const PickedBuild& b) {
  w.begin_object()
      .member("name", b.name)
      .member("size", b.size)
      .member("version", b.version)
      .member("signature", b.signature)
      .end_object();
}

bool is_version(std::string_view piece) {
  int parts = 0;
  for (;;) {
    auto dot = piece.find('.');
    std::string_view part = piece.substr(0, dot);
    if (part.empty()) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    ++parts;
    if (dot == std::string_view::npos) return parts == 3;
    piece.remove_prefix(dot + 1);
  }
}

std::optional<std::string> read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read error and text that is not UTF-8 both give nothing, so the caller treats them like a
  // file that is not there.
  if (in.bad() || !core::valid_utf8(text)) return std::nullopt;
  return text;
}

// Bytes that are not UTF-8 are replaced, so this text is for answers and messages; files are
// opened through the path itself.
std::string name_text(const fs::path& p) { return p.has_filename() ? core::utf8_lossy(p.filename().native()) : ""; }

CommandResult app_update_pick_build(CommandCall& c) {
  const std::string& target = c.get<std::string>("target");
  shell::FileFilter filter = target.size() >= 7 && target.starts_with("windows")
                                 ? shell::FileFilter{"Novra installer", {"exe"}}
                                 : shell::FileFilter{"Novra app archive", {"gz", "tgz"}};
  if (!c.app().dialogs) return std::unexpected(Failure(core::api_error_internal("no file dialogs in this shell")));
  auto picked = c.app().dialogs->pick_file({filter});
  if (!picked) return std::unexpected(Failure(core::api_error_internal(picked.error().text)));
  // The outer value says whether the dialog worked, the inner one whether a file was chosen.
  // Cancelling answers null and keeps an earlier pick.
  if (!*picked) return Reply::null();
  const fs::path build = **picked;
  // Appended to the whole name, not put in place of the extension: "app.tar.gz" looks for
  // "app.tar.gz.sig".
  const fs::path sig_path = fs::path(build.native() + ".sig");
  const std::string sig_name = name_text(sig_path);
  auto signature = read_text_file(sig_path);
  if (!signature)
    return std::unexpected(Failure(core::api_error_invalid_argument(
        "No signature next to this build (expected " + sig_name + "). Sign it first with the updater key.",
        std::nullopt)));
  const std::string trimmed(core::unicode_trim(*signature));
  if (trimmed.empty())
    return std::unexpected(Failure(core::api_error_invalid_argument(sig_name + " is empty", std::nullopt)));
  std::error_code ec;
  const auto size = fs::file_size(build, ec);
  if (ec) return std::unexpected(Failure(core::api_error_from_io(ec)));
  const std::string name = name_text(build);
  auto builds = c.state<PickedBuilds>();
  {
    std::lock_guard lock(builds->mutex);
    // Stored only after the signature and the size were read, so a failed pick leaves the earlier
    // path for this target. A new pick replaces it.
    builds->paths[target] = build;
  }
  return reply_json(PickedBuild{name, static_cast<std::uint64_t>(size), version_from_file_name(name), trimmed});
}

CommandResult app_update_read_build(CommandCall& c) {
  const std::string& target = c.get<std::string>("target");
  std::optional<fs::path> path;
  {
    auto builds = c.state<PickedBuilds>();
    std::lock_guard lock(builds->mutex);
    // The path is copied out, so the lock is not held while the file is read.
    if (auto it = builds->paths.find(target); it != builds->paths.end()) path = it->second;
  }
  if (!path) return std::unexpected(Failure(core::api_error_invalid_argument("Pick the build first", std::nullopt)));
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::unexpected(Failure(core::api_error_from_io(std::error_code(errno, std::generic_category()))));
  // The whole build is read into memory at the time of this call, so a file changed since the pick
  // is sent as it is now.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(Failure(core::api_error_from_io(std::error_code(EIO, std::generic_category()))));
  return Reply::raw(std::move(bytes));
}

}  // namespace

// Returns the first piece between "_", "-" or a space that is a version. "Novra_1.2.3_x64.exe"
// gives "1.2.3". "novra-1.2.3.tar.gz" gives nothing, because its last piece is "1.2.3.tar.gz" and
// "tar" is not a number.
std::optional<std::string> version_from_file_name(std::string_view name) {
  for (;;) {
    auto cut = name.find_first_of("_- ");
    std::string_view piece = name.substr(0, cut);
    if (is_version(piece)) return std::string(piece);
    if (cut == std::string_view::npos) return std::nullopt;
    name.remove_prefix(cut + 1);
  }
}

void register_build_pick_commands(CommandTable& table) {
  // Runs as blocking work because the body waits for the user to close the dialog.
  table.add(CommandDef{.name = "app_update_pick_build",
                       .args = {{"target", ArgKind::text}},
                       .state = state_of<PickedBuilds>("PickedBuilds"),
                       .runs = Runs::async_blocking,
                       .body = app_update_pick_build});
  table.add(CommandDef{.name = "app_update_read_build",
                       .args = {{"target", ArgKind::text}},
                       .state = state_of<PickedBuilds>("PickedBuilds"),
                       .runs = Runs::sync,
                       .answers = Answers::raw_bytes,
                       .body = app_update_read_build});
}

}  // namespace novra::app::updates
