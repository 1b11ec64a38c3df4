#include "novra-updates/install_swap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "novra-assets/tar/unpack.hpp"
#include "novra-core/text.hpp"
#include "novra-stores/tree_removal.hpp"

namespace novra::updates {
namespace {

namespace fs = std::filesystem;

std::unexpected<UpdateError> failure(const std::string& what, int err) {
  return std::unexpected(UpdateError{what + ": " + std::strerror(err)});
}

std::filesystem::path sibling(const fs::path& install_dir, std::string_view suffix) {
  fs::path dir = install_dir;
  if (!dir.has_filename()) dir = dir.parent_path();
  return dir.parent_path() / (dir.filename().string() + std::string(suffix));
}

// Whatever an interrupted earlier attempt left under that name.
std::expected<void, UpdateError> clear(const fs::path& path) {
  auto removal = stores::remove_path_no_follow(path);
  if (removal.outcome == stores::PathRemoval::Outcome::failed) return std::unexpected(UpdateError{removal.error});
  return {};
}

// The whole folder is replaced, so it must be one that holds only this
// program: one named for it, never a shared folder such as /usr/bin.
bool own_install_folder(const fs::path& install_dir) {
  fs::path dir = install_dir.has_filename() ? install_dir : install_dir.parent_path();
  return core::ascii_lower(dir.filename().string()).find("novra") != std::string::npos;
}

}  // namespace

bool package_managed_install(const fs::path& install_dir) {
  struct stat st;
  return ::lstat((install_dir / std::string(kPackageManagedMark)).c_str(), &st) == 0;
}

fs::path previous_install_path(const fs::path& install_dir) { return sibling(install_dir, ".previous"); }
fs::path incoming_install_path(const fs::path& install_dir) { return sibling(install_dir, ".incoming"); }

std::expected<void, UpdateError> install_package(std::string_view package, const fs::path& install_dir,
                                                 std::string_view program_name) {
  if (install_dir.empty() || !install_dir.is_absolute())
    return std::unexpected(UpdateError{"the install folder is unknown"});
  if (!own_install_folder(install_dir))
    return std::unexpected(UpdateError{install_dir.string() +
                                       " is not an install folder of Novra's own; update it the way it was installed"});
  struct stat st;
  if (::lstat(install_dir.c_str(), &st) != 0) return failure(install_dir.string(), errno);
  if (!S_ISDIR(st.st_mode)) return std::unexpected(UpdateError{install_dir.string() + " is not a folder"});
  // Swapping the package manager's files would leave its records wrong
  // (and, run as root, would do it without a word).
  if (package_managed_install(install_dir))
    return std::unexpected(UpdateError{install_dir.string() +
                                       " is installed by the package manager; update it the way it was installed"});
  const fs::path incoming = incoming_install_path(install_dir);
  const fs::path previous = previous_install_path(install_dir);
  if (auto cleared = clear(incoming); !cleared) return cleared;
  if (::mkdir(incoming.c_str(), 0755) != 0) return failure(incoming.string(), errno);

  auto unpacked = assets::tar::targz_unpack_guarded(package, incoming);
  auto abandon = [&](UpdateError e) -> std::expected<void, UpdateError> {
    (void)clear(incoming);
    return std::unexpected(std::move(e));
  };
  if (!unpacked) return abandon(UpdateError{"cannot unpack the update: " + unpacked.error().message});
  const fs::path program = incoming / std::string(program_name);
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
    return abandon(UpdateError{"the update does not hold the program " + std::string(program_name)});

  if (auto cleared = clear(previous); !cleared) return abandon(cleared.error());
  // One rename: the install path never lacks a complete build.
  if (::renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) != 0)
    return abandon(UpdateError{"cannot put the update in place: " + std::string(std::strerror(errno))});
  // The old build, now under the incoming name, waits for the new one's first start.
  if (::rename(incoming.c_str(), previous.c_str()) != 0) (void)clear(incoming);
  return {};
}

void remove_previous_install(const fs::path& install_dir) {
  if (install_dir.empty() || !own_install_folder(install_dir)) return;
  const fs::path previous = previous_install_path(install_dir);
  struct stat st;
  // Only a folder this user owns, as an install leaves it.
  if (::lstat(previous.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  (void)clear(previous);
}

}  // namespace novra::updates
