#pragma once
// Descriptions already made, keyed by the package's path, size and
// modification time, so that describing an unchanged file again costs one
// metadata read. At most 64 entries: an insertion into a full cache empties
// it first. Failures are never stored.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "novra-assets/sbsar/description.hpp"

namespace novra::substance {

using SharedDescription = std::shared_ptr<const assets::sbsar::SbsDescription>;

struct SbsDescribeKey {
  std::filesystem::path path;
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const SbsDescribeKey&) const = default;
};

class SbsDescribeCache {
 public:
  static constexpr std::size_t kMaxEntries = 64;

  SharedDescription find(const SbsDescribeKey& key) const;
  void store(SbsDescribeKey key, SharedDescription description);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;  // guards entries_
  std::vector<std::pair<SbsDescribeKey, SharedDescription>> entries_;
};

}  // namespace novra::substance
