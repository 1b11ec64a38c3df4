/*
 * Narrows a file or folder to its owner and names who else may write it. The restricting call
 * opens the path once and does the check, the mode change and the final reading through that one
 * descriptor, then judges the result with the same mode-bit test that the folder query uses.
 */
#include "platform/access_list.hpp"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/os_error_text.hpp"
#include "platform/unique_fd.hpp"

namespace novra::platform {
namespace {

std::string group_name(gid_t gid) {
  struct group entry {};
  struct group* found = nullptr;
  std::vector<char> buffer(4096);
  int rc;
  // ERANGE means the entry did not fit: the buffer doubles from 4096 bytes up to 1 MiB, after
  // which the number stands in for the name.
  while ((rc = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (rc == 0 && found != nullptr && found->gr_name != nullptr && found->gr_name[0] != '\0')
    return fmt::format("group {}", found->gr_name);
  return fmt::format("group {}", gid);
}

std::string joined(const std::vector<std::string>& names) { return fmt::format("{}", fmt::join(names, ", ")); }

}  // namespace

std::vector<std::string> acl_broad_writer(const struct stat& st) {
  std::vector<std::string> names;
  // With a POSIX access list the group bits are its mask, so a named group
  // or user that may write shows here as well.
  if (st.st_mode & S_IWOTH) names.emplace_back("others");
  // Mode 0664 yields the group alone, 0666 "others" and then the group.
  if (st.st_mode & S_IWGRP) names.push_back(group_name(st.st_gid));
  return names;
}

std::expected<void, PlatformError> acl_restrict_to_current_user(const std::filesystem::path& path) {
  int raw;
  do {
    // O_PATH needs no read right on the file itself. Together with O_NOFOLLOW it opens a link as
    // such instead of failing, hence the S_ISLNK test below.
    raw = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(PlatformError{fmt::format("chmod harden failed ({})", os_error_text(errno))});
  UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(PlatformError{fmt::format("chmod harden failed ({})", os_error_text(errno))});
  if (S_ISLNK(st.st_mode)) return std::unexpected(PlatformError{fmt::format("chmod harden failed ({})", os_error_text(ELOOP))});
  // chmod through the descriptor's own name changes the very object looked
  // at, even when the path is swapped for a link in between.
  const std::string self = fmt::format("/proc/self/fd/{}", fd.get());
  // A folder keeps the execute bit, without which its owner could not enter it.
  const mode_t mode = S_ISDIR(st.st_mode) ? 0700 : 0600;
  // fchmod does not accept an O_PATH descriptor, so this goes through /proc, which must be
  // mounted.
  if (::chmod(self.c_str(), mode) != 0)
    return std::unexpected(PlatformError{fmt::format("chmod harden failed ({})", os_error_text(errno))});
  // Read afresh, because a successful chmod does not prove that the file system kept the mode.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(PlatformError{fmt::format("stat verify: {}", os_error_text(errno))});
  if (auto names = acl_broad_writer(st); !names.empty())
    return std::unexpected(PlatformError{"token file still writable by " + joined(names)});
  return {};
}

std::expected<std::vector<std::string>, std::error_code> acl_folder_broad_writers(const std::filesystem::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  return acl_broad_writer(st);
}

}  // namespace novra::platform
