/*
 * Gathers the program's own folders in two forms and answers whether something met on disk belongs
 * to them. Paths are compared by their components, without touching the disk; device and inode
 * recognise a folder whatever path led to it.
 */
#include "novra-vault/own_folders.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "novra-stores/paths.hpp"
#include "platform/known_folders.hpp"
#include "platform/private_files.hpp"

namespace novra::vault {
namespace fs = std::filesystem;

namespace {

// Compares whole components: "/a/b" holds "/a/b/c" and itself, but not "/a/bc". Both paths should
// be normalised first.
bool lexically_within(const fs::path& path, const fs::path& folder) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  // A trailing separator leaves an empty last component in the folder.
  return f == folder.end() || (std::next(f) == folder.end() && f->empty());
}

}  // namespace

bool OwnFolders::holds(const fs::path& path) const {
  const fs::path normal = path.lexically_normal();
  return std::ranges::any_of(paths, [&](const fs::path& folder) { return lexically_within(normal, folder); });
}

OwnFolders OwnFolders::inside(const fs::path& root) const {
  const fs::path normal = root.lexically_normal();
  // Only paths are filled in; the result has no identities, so its is_one answers false.
  OwnFolders out;
  for (const fs::path& folder : paths)
    if (folder != normal && lexically_within(folder, normal)) out.paths.push_back(folder);
  return out;
}

bool OwnFolders::is_one(dev_t device, ino_t inode) const {
  return std::ranges::any_of(identities,
                             [&](const Identity& i) { return i.device == device && i.inode == inode; });
}

OwnFolders vault_own_folders() {
  std::vector<fs::path> folders{stores::data_root()};
  if (auto cache = platform::xdg_cache_home()) folders.push_back(*cache / "novra");
  if (auto temp = platform::private_temp_root()) folders.push_back(*temp);
  OwnFolders own;
  for (const fs::path& folder : folders) {
    // An empty or relative folder could not be compared with absolute paths.
    if (folder.empty() || !folder.is_absolute()) continue;
    own.paths.push_back(folder.lexically_normal());
    std::error_code ec;
    fs::path real = fs::canonical(folder, ec);
    // Through a symbolic link the folder has two spellings, and a path may come in either.
    if (!ec && real != own.paths.back()) own.paths.push_back(real);
    struct stat info {};
    // stat follows links, so the identity is that of the real directory.
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      own.identities.push_back({info.st_dev, info.st_ino});
  }
  return own;
}

}  // namespace novra::vault
