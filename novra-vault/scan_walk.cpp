/*
 * The walk has two passes. A recursion first collects paths by name and type alone, then the
 * metadata of each is read into its own slot, on the readers' threads if given, and the filled
 * slots become candidates in the order of the walk. Errors are not reported: an unreadable root
 * gives the same empty list as an empty one.
 */
#include "novra-vault/scan_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "novra-assets/extensions.hpp"
#include "novra-core/text.hpp"
#include "novra-vault/own_folders.hpp"
#include "novra-vault/scan_readers.hpp"

namespace novra::vault {
namespace fs = std::filesystem;
namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kWindowsEpochOffset = 116444736000000000;

bool skipped_name(const std::string& name) { return name.starts_with(".") || name.starts_with("~$"); }

// The extension is what follows the last dot, in the case it was written: "rock.tar.OBJ" is judged
// as "OBJ". File names here are bytes of any kind, so the extension must prove to be UTF-8 before
// the lookup sees it.
bool indexable_name(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  return core::valid_utf8(ext) && assets::asset_ext_is_indexable(ext);
}

// Compares device and inode, so a folder is recognised however its path is spelled. When lstat
// fails the answer is false and the folder is treated as any other.
bool is_own_folder(const fs::path& folder, const OwnFolders& own) {
  struct stat info {};
  return ::lstat(folder.c_str(), &info) == 0 && own.is_one(info.st_dev, info.st_ino);
}

// A file the walk keeps, before its metadata is read.
struct Found {
  fs::path path;
  std::string rel;
  // Empty until the second pass; a file still without facts after it is dropped.
  std::optional<FileFacts> facts;
};

void walk(const fs::path& folder, const std::string& rel, const OwnFolders& own, std::vector<Found>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  // An error while listing ends this folder only: what was found before it stays in `out`, and the
  // parent's loop goes on.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::string name = entry.path().filename().string();
    if (skipped_name(name)) continue;
    std::error_code type_ec;
    // The status of the entry itself, not of a link's target: a link is then neither directory nor
    // regular file and falls through, so a link back to a parent cannot make the recursion
    // endless.
    fs::file_status status = entry.symlink_status(type_ec);
    if (type_ec) continue;
    std::string child_rel = rel.empty() ? name : rel + "/" + name;
    if (fs::is_directory(status)) {
      if (!is_own_folder(entry.path(), own)) walk(entry.path(), child_rel, own, out);
      continue;
    }
    if (!fs::is_regular_file(status) || !indexable_name(name)) continue;
    out.push_back(Found{entry.path(), std::move(child_rel), std::nullopt});
  }
}

// The last component of the root as it was written, trailing separators aside.
std::string root_name(const fs::path& root) {
  std::string text = root.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // Without the trimming, "/data/.lib/" would have an empty filename and pass the hidden-name
  // test; trimmed, it gives ".lib".
  return fs::path(text).filename().string();
}

}  // namespace

std::optional<FileFacts> read_file_facts(const fs::path& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_SIZE | STATX_MTIME | STATX_BTIME | STATX_INO, &sx) != 0)
    return std::nullopt;
  FileFacts facts;
  facts.size = sx.stx_size;
  if (sx.stx_mask & STATX_INO) facts.inode = sx.stx_ino;
  // tv_nsec counts forward even before 1970: 1.5 s before it is -2 s plus 500,000,000 ns, so -1500
  // ms, stored as 0.
  std::int64_t mtime_ms = static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1000 + sx.stx_mtime.tv_nsec / 1'000'000;
  facts.mtime_ms = mtime_ms < 0 ? 0 : mtime_ms;
  if (sx.stx_mask & STATX_BTIME) {
    // One second after 1970 began gives 10,000,000 + 116,444,736,000,000,000 ticks. A time before
    // 1601 comes out negative and leaves `created` empty.
    std::int64_t ticks = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 10'000'000 + sx.stx_btime.tv_nsec / 100 +
                         kWindowsEpochOffset;
    if (ticks >= 0) facts.created = static_cast<std::uint64_t>(ticks);
  }
  return facts;
}

std::vector<ScanCandidate> scan_walk_root(const fs::path& root, ScanReaders* readers) {
  std::vector<ScanCandidate> out;
  // The root's own name is tested here because walk() tests just the names it finds inside.
  if (skipped_name(root_name(root))) return out;
  const OwnFolders own = vault_own_folders();
  if (is_own_folder(root, own)) return out;
  std::vector<Found> found;
  walk(root, "", own, found);
  // Calls may run side by side without a lock: each writes its own element, and `found` does not
  // change size meanwhile.
  auto read_facts = [&](std::size_t i) { found[i].facts = read_file_facts(found[i].path); };
  if (readers)
    readers->for_each(found.size(), read_facts, [] { return false; });
  else
    for (std::size_t i = 0; i < found.size(); ++i) read_facts(i);
  out.reserve(found.size());
  for (Found& f : found) {
    if (!f.facts) continue;  // gone since the folder was listed, or unreadable
    out.push_back(ScanCandidate{std::move(f.path), std::move(f.rel), f.facts->size, f.facts->created,
                                f.facts->mtime_ms, f.facts->attributes, f.facts->inode});
  }
  return out;
}

}  // namespace novra::vault
