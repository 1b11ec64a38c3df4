#pragma once
// Removal of one path of the wipe without following links and without a
// path length limit: everything below the path's parent is reached from
// directory descriptors (openat/unlinkat, fstatat with AT_SYMLINK_NOFOLLOW,
// O_NOFOLLOW on every folder opened), so a link swapped in for a folder at
// any moment is deleted as a link and never entered.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace novra::stores {

struct PathRemoval {
  enum class Outcome : std::uint8_t { removed, missing, failed };
  Outcome outcome = Outcome::removed;
  std::string error;  // of `failed`: "<path>: <error>", a folder's first error after the colon
};

// Called with the display text of each folder found by its metadata, just
// before it is opened; only tests pass one, to change the tree at that moment.
using BeforeFolderOpen = std::function<void(const std::string& folder)>;

// A folder (not a link) loses its entries (unreadable ones skipped, the first
// error kept while the rest are still tried) and then itself; anything else
// is deleted itself.
PathRemoval remove_path_no_follow(const std::filesystem::path& target, const BeforeFolderOpen& before_open = {});

}  // namespace novra::stores
