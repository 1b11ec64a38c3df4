#pragma once
// What a catalog store remembers of its library's state folder between
// reads: each document as it was parsed, with the file's identity and a
// digest of its bytes, and the merge of them all. A read lists the folder
// and compares; only documents that changed are parsed again, and the merge
// is redone only when one did.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "novra-core/vault_merge.hpp"
#include "novra-core/vault_records.hpp"

namespace novra::stores {

struct StateFileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const StateFileStamp&) const = default;
};

struct StateFolderCache {
  struct File {
    std::string name;
    StateFileStamp stamp;
    std::uint64_t digest = 0;  // of the bytes last read
    // The file had not changed for a while when it was read: an unchanged
    // stamp then means unchanged bytes. A file read just after a change may
    // change again within its clock's resolution, so it is read again.
    bool settled = false;
    std::optional<core::StateDoc> doc;  // none: the file did not parse
  };
  std::optional<std::filesystem::path> dir;
  std::vector<File> files;  // in listing order
  std::shared_ptr<const core::MergedLibraryState> merged;
  // The merge holds while now + the clock lead stays below this reading.
  std::int64_t merged_until = std::numeric_limits<std::int64_t>::min();
  // Changes with `merged`, to a value no cache has had before.
  std::uint64_t generation = 0;
};

}  // namespace novra::stores
