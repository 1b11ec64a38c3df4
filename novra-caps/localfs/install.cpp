#include "novra-caps/localfs/install.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/access_list.hpp"
#include "platform/os_error_text.hpp"
#include "novra-assets/tar/unpack.hpp"
#include "novra-core/text.hpp"
#include "novra-core/try.hpp"

namespace novra::caps::localfs {
namespace fs = std::filesystem;

void write_json(core::json::Writer& w, const LocalfsResult& r) {
  w.begin_object()
      .member("status", r.status)
      .member("installedPath", r.installed_path)
      .member("pickedDir", r.picked_dir)
      .member("fileCount", r.file_count)
      .member_opt("reason", r.reason)
      .end_object();
}

std::expected<LocalfsResult, core::ApiError> localfs_install_archive(const fs::path& picked, std::string_view name,
                                                                     std::string_view archive, bool overwrite) {
  struct stat st {};
  if (::stat(picked.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(core::api_error_invalid_argument("chosen path is not a folder"));
  const fs::path target = picked / std::string(name);
  LocalfsResult result;
  result.installed_path = core::utf8_lossy(target.native());
  result.picked_dir = core::utf8_lossy(picked.native());

  std::unique_ptr<char, decltype(&::free)> canonical(::realpath(picked.c_str(), nullptr), &::free);
  if (!canonical) return std::unexpected(core::api_error_io(platform::os_error_text(errno)));

  // The picked folder is checked, not the target: whoever may write there
  // could swap the install folder for one of their own.
  auto writers = platform::acl_folder_broad_writers(canonical.get());
  if (!writers)
    return std::unexpected(core::api_error_io(
        fmt::format("could not read the folder permissions (stat: {})", platform::os_error_text(writers.error()))));
  if (!writers->empty()) {
    result.status = "refused_insecure_dir";
    result.reason = fmt::format("writable by {}", fmt::join(*writers, ", "));
    return result;
  }

  if (::stat(target.c_str(), &st) == 0) {
    if (!overwrite) {
      result.status = "exists";
      return result;
    }
    // A link in the target's place goes, never the folder it points at.
    std::error_code ec;
    fs::remove_all(target, ec);
    if (ec) return std::unexpected(core::api_error_io(platform::os_error_text(ec)));
  }
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(core::api_error_io(platform::os_error_text(ec)));

  auto files = TRY(assets::tar::targz_unpack_guarded(archive, target));
  result.status = "installed";
  result.file_count = files;
  return result;
}

}  // namespace novra::caps::localfs
