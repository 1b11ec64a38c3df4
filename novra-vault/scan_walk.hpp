#pragma once
// The files a scan of one root looks at: a depth-first walk in the order the
// file system lists each folder, never following links, that skips hidden
// names (a leading ".") and office lock files (a leading "~$") with their
// whole subtrees, and keeps regular files with an indexable extension. The
// program's own folders (own_folders.hpp) are left out with what they hold.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace novra::vault {

// Windows file attributes as the scan reads them; this platform has none of
// them, so they stay 0 here.
inline constexpr std::uint32_t kPlaceholderAttributeMask = 0x441000;
inline constexpr std::uint32_t kPinnedAttribute = 0x80000;

struct ScanCandidate {
  std::filesystem::path path;
  std::string rel;  // below the root, "/"-separated, as the walk met it
  std::uint64_t size = 0;
  // Windows file time (100 ns since 1601-01-01); none when the file system
  // keeps no creation time.
  std::optional<std::uint64_t> created;
  std::int64_t mtime_ms = 0;  // 0 for times before 1970
  std::uint32_t attributes = 0;
  std::uint64_t inode = 0;
};

struct FileFacts {
  std::uint64_t size = 0;
  std::optional<std::uint64_t> created;
  std::int64_t mtime_ms = 0;
  std::uint32_t attributes = 0;
  std::uint64_t inode = 0;  // 0 when the file system gave none
};
// Without following a final link; none when the metadata cannot be read.
std::optional<FileFacts> read_file_facts(const std::filesystem::path& path);

class ScanReaders;

// Folders and files that cannot be read, the root included, give nothing.
// With `readers`, the files' metadata is read on them, the order staying
// the walk's.
std::vector<ScanCandidate> scan_walk_root(const std::filesystem::path& root, ScanReaders* readers = nullptr);

}  // namespace novra::vault
