#pragma once
// The program's own folders (the data root, its cache folder and its private
// temporary root). A vault root may hold one of them, as the home folder holds
// the data root: what is below them is never an asset, and the program's own
// writes there must not wake the root's watcher, or every scan would start
// the next one.
#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace novra::vault {

struct OwnFolders {
  // As given and as resolved, for comparing the paths a watcher reports.
  std::vector<std::filesystem::path> paths;
  // Device and inode of each that exists, for recognising one met in a walk.
  struct Identity {
    dev_t device;
    ino_t inode;
  };
  std::vector<Identity> identities;

  bool holds(const std::filesystem::path& path) const;
  // Those of the folders that lie inside `root` (not `root` itself).
  OwnFolders inside(const std::filesystem::path& root) const;
  bool is_one(dev_t device, ino_t inode) const;
};

// Read afresh on each call: the data root follows NOVRA_DATA_DIR.
OwnFolders vault_own_folders();

}  // namespace novra::vault
