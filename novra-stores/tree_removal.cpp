/*
 * Deletes a file, link or whole folder tree through directory descriptors, so links are removed
 * rather than entered and path length does not matter. remove_path_no_follow opens the parent and
 * reads the target's metadata, then hands over to TreeRemover. There remove_folder and
 * remove_other call each other: a folder recurses into its entries, and either passes the entry on
 * when its kind has changed since the metadata was read.
 */
#include "novra-stores/tree_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "novra-core/text.hpp"
#include "platform/unique_fd.hpp"

namespace novra::stores {
namespace {

using platform::UniqueFd;

std::string failure(const std::string& shown, int err) { return shown + ": " + std::strerror(err); }

// The names in the folder open at `fd`, "." and ".." left out.
std::optional<std::vector<std::string>> list_names(int fd, int& err) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
  // used; the caller still needs the original to reach the entries.
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    err = errno;
    return std::nullopt;
  }
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    err = errno;
    ::close(copy);
    return std::nullopt;
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on error, and only errno tells them apart. It is
  // cleared before every call because adding a name may have changed it.
  errno = 0;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    errno = 0;
  }
  // Saved before closedir can overwrite it. On an error the names read so far are dropped, so the
  // caller never works from a partial list.
  err = errno;
  ::closedir(dir);
  if (err != 0) return std::nullopt;
  return names;
}

class TreeRemover {
 public:
  explicit TreeRemover(const BeforeFolderOpen& before_open) : before_open_(before_open) {}

  // Removes `name` in the folder `parent` when it is a folder that is not a
  // link, else deletes it; the first error met, if any.
  std::optional<std::string> remove_folder(int parent, const std::string& name, const std::string& shown) {
    if (before_open_) before_open_(shown);
    // O_NOFOLLOW guards only the last component, which is enough here because name is a single
    // component below an open descriptor.
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
      const int err = errno;
      // No longer a folder: a link or a file took its place, which goes itself.
      if (err == ELOOP || err == ENOTDIR) return remove_other(parent, name, shown);
      if (err == ENOENT) return std::nullopt;
      return failure(shown, err);
    }
    int err = 0;
    auto names = list_names(fd.get(), err);
    if (!names) return failure(shown, err);
    std::optional<std::string> first;
    for (const auto& entry : *names) {
      // The converted name is for messages only; the system calls get the raw bytes, which need
      // not be valid UTF-8.
      const std::string entry_shown = shown + "/" + core::utf8_lossy(entry);
      struct stat st;
      if (::fstatat(fd.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // unreadable: skipped
      auto error = S_ISDIR(st.st_mode) ? remove_folder(fd.get(), entry, entry_shown)
                                       : remove_other(fd.get(), entry, entry_shown);
      if (error && !first) first = std::move(error);
    }
    fd.reset();
    // An entry that was skipped or failed shows up here as a folder that is not empty. That error
    // is kept only if no earlier one was, so the report names the cause and not its consequence.
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !first) first = failure(shown, errno);
    return first;
  }

  std::optional<std::string> remove_other(int parent, const std::string& name, const std::string& shown) {
    if (::unlinkat(parent, name.c_str(), 0) == 0) return std::nullopt;
    const int err = errno;
    if (err == ENOENT) return std::nullopt;
    // A folder took the file's place since its metadata was read.
    if (err == EISDIR || err == EPERM) {
      struct stat st;
      if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return remove_folder(parent, name, shown);
    }
    return failure(shown, err);
  }

 private:
  // Held by reference, so the function must outlive the remover; it does, as the remover is a
  // local of remove_path_no_follow.
  const BeforeFolderOpen& before_open_;
};

}  // namespace

// The target must have both a parent and a final name, because the parent is opened and everything
// else is addressed relative to it.
PathRemoval remove_path_no_follow(const std::filesystem::path& target, const BeforeFolderOpen& before_open) {
  const std::string shown = core::utf8_lossy(target.native());
  const std::string name = target.filename().native();
  UniqueFd parent(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) {
    const int err = errno;
    // If the parent is absent or is not a folder, the target cannot exist, which counts as missing
    // and not as a failure.
    if (err == ENOENT || err == ENOTDIR) return {PathRemoval::Outcome::missing, {}};
    return {PathRemoval::Outcome::failed, failure(shown, err)};
  }
  struct stat st;
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    const int err = errno;
    if (err == ENOENT) return {PathRemoval::Outcome::missing, {}};
    return {PathRemoval::Outcome::failed, failure(shown, err)};
  }
  TreeRemover remover(before_open);
  if (S_ISDIR(st.st_mode)) {
    // The error already starts with the path of the failing entry, so the target is put in front
    // of it. For a single file, below, the two are the same and the path appears once.
    if (auto error = remover.remove_folder(parent.get(), name, shown))
      return {PathRemoval::Outcome::failed, shown + ": " + *error};
    return {PathRemoval::Outcome::removed, {}};
  }
  if (auto error = remover.remove_other(parent.get(), name, shown))
    return {PathRemoval::Outcome::failed, *error};
  return {PathRemoval::Outcome::removed, {}};
}

}  // namespace novra::stores
