#include "novra-caps/localfs/folder_pack.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "novra-core/try.hpp"
#include "platform/os_error_text.hpp"
#include "platform/unique_fd.hpp"
#include "novra-caps/localfs/folder_name.hpp"
#include "novra-assets/tar/writer.hpp"
#include "novra-core/base64.hpp"

namespace novra::caps::localfs {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 5> kSkippedAlways = {"__pycache__", ".git", "node_modules", ".pytest_cache",
                                                            ".mypy_cache"};
constexpr std::array<std::string_view, 3> kSkippedFiles = {".ds_store", "thumbs.db", "desktop.ini"};
constexpr std::array<std::string_view, 3> kSkippedExtensions = {"pyc", "pyo", "swp"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

core::ApiError walk_error(const fs::path& path, int err) {
  return core::api_error_io(fmt::format("IO error for operation on {}: {}", core::utf8_lossy(path.native()), platform::os_error_text(err)));
}

struct Visited {
  dev_t dev;
  ino_t ino;
  fs::path path;
};

class Packer {
 public:
  Packer(std::string name, assets::tar::TargzWriter writer) : name_(std::move(name)), writer_(std::move(writer)) {}

  // `rel` is empty for the picked folder itself.
  std::expected<void, core::ApiError> visit(const fs::path& path, const std::string& rel, const struct stat& st,
                                            std::vector<Visited>& ancestors) {
    const bool folder = S_ISDIR(st.st_mode);
    const bool read_only = (st.st_mode & 0222) == 0;
    if (!core::valid_utf8(rel))
      return std::unexpected(core::api_error_io(fmt::format("path is not valid Unicode: {}", core::utf8_lossy(path.native()))));
    const std::string entry_name = rel.empty() ? name_ + "/" : name_ + "/" + rel;
    if (!folder) {
      TRY(add_file(path, entry_name, read_only ? 0444 : 0644));
      ++file_count_;
      return {};
    }
    if (auto added = writer_.add_folder(entry_name, read_only ? 0555 : 0755, st.st_mtim.tv_sec); !added)
      return std::unexpected(core::api_error_io(added.error().text));

    ancestors.push_back({st.st_dev, st.st_ino, path});
    for (const std::string& child : TRY(sorted_names(path))) {
      const fs::path child_path = path / child;
      struct stat child_st {};
      if (::stat(child_path.c_str(), &child_st) != 0) return std::unexpected(walk_error(child_path, errno));
      const bool child_folder = S_ISDIR(child_st.st_mode);
      if (child_folder) {
        for (const Visited& a : ancestors)
          if (a.dev == child_st.st_dev && a.ino == child_st.st_ino)
            return std::unexpected(core::api_error_io(fmt::format("File system loop found: {} points to an ancestor {}",
                                                                  core::utf8_lossy(child_path.native()), core::utf8_lossy(a.path.native()))));
      }
      if (localfs_pack_skips(child, child_folder)) continue;
      TRY(visit(child_path, rel.empty() ? child : rel + "/" + child, child_st, ancestors));
    }
    ancestors.pop_back();
    return {};
  }

  std::expected<FolderPack, core::ApiError> finish() && {
    auto bytes = std::move(writer_).finish();
    if (!bytes) return std::unexpected(core::api_error_io(bytes.error().text));
    return FolderPack{.name = name_, .format = "targz", .data_b64 = core::base64_encode(*bytes), .file_count = file_count_};
  }

 private:
  // Byte order, so that "B.txt" comes before "a.txt".
  static std::expected<std::vector<std::string>, core::ApiError> sorted_names(const fs::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::unexpected(walk_error(folder, errno));
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      dirent* d = ::readdir(dir);
      if (d == nullptr) break;
      std::string_view n = d->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return std::unexpected(walk_error(folder, err));
    std::sort(names.begin(), names.end());
    return names;
  }

  std::expected<void, core::ApiError> add_file(const fs::path& path, const std::string& entry_name, mode_t mode) {
    int raw;
    do {
      raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) return std::unexpected(core::api_error_io(platform::os_error_text(errno)));
    platform::UniqueFd fd(raw);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(core::api_error_io(platform::os_error_text(errno)));
    // Only bytes of regular files are packed; a device or pipe is named with no content.
    const std::uint64_t size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (auto added = writer_.add_file(entry_name, mode, st.st_mtim.tv_sec, size, S_ISREG(st.st_mode) ? fd.get() : -1);
        !added)
      return std::unexpected(core::api_error_io(added.error().text));
    return {};
  }

  std::string name_;
  assets::tar::TargzWriter writer_;
  std::uint32_t file_count_ = 0;
};

// The folder's own name: the last part of the path as given, trailing "/"
// ignored; none for "/".
std::string own_name(const fs::path& picked) {
  std::string text = picked.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const auto slash = text.rfind('/');
  std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  if (last == "." || last == "..") {
    std::error_code ec;
    last = fs::weakly_canonical(picked, ec).filename().string();
  }
  return last;
}

}  // namespace

void write_json(core::json::Writer& w, const FolderPack& p) {
  w.begin_object()
      .member("name", p.name)
      .member("format", p.format)
      .member("dataB64", p.data_b64)
      .member("fileCount", p.file_count)
      .end_object();
}

bool localfs_pack_skips(std::string_view name, bool is_folder) {
  const std::string lower = core::ascii_lower(name);
  if (one_of(kSkippedAlways, lower)) return true;
  if (is_folder) return false;
  if (one_of(kSkippedFiles, lower) || lower.ends_with('~')) return true;
  const auto dot = lower.rfind('.');
  return dot != std::string::npos && dot != 0 && one_of(kSkippedExtensions, std::string_view(lower).substr(dot + 1));
}

std::expected<FolderPack, core::ApiError> localfs_pick_folder_pack(const fs::path& picked) {
  struct stat st {};
  if (::stat(picked.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::unexpected(core::api_error_invalid_argument("chosen path is not a folder"));
  const std::string raw_name = own_name(picked);
  const std::string name =
      localfs_folder_name(raw_name.empty() || raw_name == "/" || !core::valid_utf8(raw_name) ? "Plugin" : raw_name);

  auto writer = assets::tar::TargzWriter::open();
  if (!writer) return std::unexpected(core::api_error_io(writer.error().text));
  Packer packer(name, std::move(*writer));
  if (!localfs_pack_skips(raw_name, true)) {
    std::vector<Visited> ancestors;
    TRY(packer.visit(picked, "", st, ancestors));
  }
  return std::move(packer).finish();
}

}  // namespace novra::caps::localfs
