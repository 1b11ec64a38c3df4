/*
 * A linear search over one mutex-guarded list; results are shared pointers, so a description a
 * caller holds survives the list being emptied.
 */
#include "novra-substance/describe_cache.hpp"

#include <algorithm>

namespace novra::substance {

SharedDescription SbsDescribeCache::find(const SbsDescribeKey& key) const {
  std::lock_guard lock(mutex_);
  for (const auto& [k, d] : entries_) {
    if (k == key) return d;
  }
  return nullptr;
}

void SbsDescribeCache::store(SbsDescribeKey key, SharedDescription description) {
  std::lock_guard lock(mutex_);
  // Tested before the search, so with 64 entries even a key already present empties the list.
  if (entries_.size() >= kMaxEntries) entries_.clear();
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; });
  if (it != entries_.end()) {
    it->second = std::move(description);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(description));
}

std::size_t SbsDescribeCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace novra::substance
