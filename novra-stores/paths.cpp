/*
 * Works out where the program keeps its data, creates that folder for its user alone, and moves
 * one old scope folder to its new name. The named paths go through under_root and data_root, so a
 * change to NOVRA_DATA_DIR shows in the next call. They are only built, not created or checked;
 * ensure_data_root does that for the root, and a caller about to write there needs it first on a
 * new machine.
 */
#include "novra-stores/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "platform/known_folders.hpp"

namespace novra::stores {
namespace {
std::optional<std::string> usable_override() {
  const char* value = std::getenv("NOVRA_DATA_DIR");
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  // Trimming only tests for blankness: a value of spaces alone is ignored, while one with spaces
  // around a name is returned with them.
  if (!core::valid_utf8(text) || core::unicode_trim(text).empty()) return std::nullopt;
  return text;
}

std::filesystem::path under_root(const char* name) { return data_root() / name; }
}  // namespace

std::filesystem::path data_root() {
  // The override is the root itself; "Novra" is joined only to the platform's folder.
  if (auto dir = usable_override()) return std::filesystem::path(*dir);
  std::filesystem::path base = platform::roaming_app_data().value_or(".");
  return base / "Novra";
}

bool data_root_overridden() { return usable_override().has_value(); }

std::expected<std::filesystem::path, StoreError> ensure_data_root() {
  const std::filesystem::path root = data_root();
  std::filesystem::path dir = root;
  if (!dir.has_filename()) dir = dir.parent_path();  // "/d/x/" names the folder "/d/x"
  auto failed = [&](std::error_code ec) { return std::unexpected(StoreError(StoreIoError{dir, ec})); };
  std::error_code ec;
  // Missing parents get the default permissions; only the last folder is made 0700. A bare
  // relative name has no parent to create.
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return failed(ec);
  // The root holds settings, device and vault state: only its user may enter it.
  if (::mkdir(dir.c_str(), 0700) == 0) return root;
  // An entry that already exists is not a failure yet; the checks below decide whether it can be
  // used.
  if (errno != EEXIST) return failed(std::error_code(errno, std::system_category()));
  struct stat st {};
  // stat follows links, so a link to a folder is judged by that folder's type, owner and mode.
  if (::stat(dir.c_str(), &st) != 0) return failed(std::error_code(errno, std::system_category()));
  if (!S_ISDIR(st.st_mode)) return failed(std::make_error_code(std::errc::not_a_directory));
  // Another user's folder is theirs to keep: this user's tokens and state do not go into it.
  if (st.st_uid != ::geteuid())
    return std::unexpected(StoreError(StoreRefusal{fmt::format(
        "the data root {} belongs to another user (uid {}), not to this one (uid {}); set NOVRA_DATA_DIR to a "
        "folder of your own",
        dir.string(), st.st_uid, ::geteuid())}));
  // One already there, left open by an earlier run or made by hand, is closed as a new one is made.
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return failed(std::error_code(errno, std::system_category()));
  // Returned as data_root gave it, trailing separator included.
  return root;
}

std::filesystem::path plugins_dir() { return under_root("plugins"); }
std::filesystem::path plugins_data_dir() { return under_root("plugins-data"); }
std::filesystem::path plugins_dev_dir() { return under_root("plugins-dev"); }
std::filesystem::path plugins_sideload_dir() { return under_root("plugins-sideload"); }
std::filesystem::path knowledge_dir() { return under_root("knowledge"); }
std::filesystem::path artistvault_dir() { return under_root("artistvault"); }
std::filesystem::path open_files_dir() { return under_root("open-files"); }
std::filesystem::path settings_file_path() { return under_root("settings.json"); }
std::filesystem::path modules_file_path() { return under_root("modules.json"); }
std::filesystem::path agent_mcp_pref_path() { return under_root("agent-mcp.json"); }
std::filesystem::path device_profile_path() { return under_root("device-profile.json"); }

std::filesystem::path discovery_path() { return under_root("agent-mcp-discovery.json"); }

void migrate_vault2_scope(const std::filesystem::path& artistvault) {
  const std::filesystem::path old_dir = artistvault / "scopes" / "vault2";
  const std::filesystem::path new_dir = artistvault / "scopes" / "vault";
  std::error_code ec;
  // After a successful rename the old folder is gone, so later calls end here.
  if (!std::filesystem::exists(old_dir, ec)) return;
  auto existing = std::filesystem::status(new_dir, ec);
  if (!ec && existing.type() != std::filesystem::file_type::not_found) return;
  std::filesystem::rename(old_dir, new_dir, ec);
  // A failure is only printed; a later call tries again while the old folder is there and the new
  // one is not.
  if (ec) std::fprintf(stderr, "[artistvault] scope rename vault2 -> vault failed: %s\n", ec.message().c_str());
}

}  // namespace novra::stores
