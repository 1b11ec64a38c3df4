/*
 * A Hold lists its entry when built and takes it off when destroyed, so the list mirrors the holds
 * now alive.
 */
#include "novra-substance/entries_in_use.hpp"

#include <algorithm>

namespace novra::substance {

SbsEntriesInUse::Hold::Hold(SbsEntriesInUse& owner, std::filesystem::path entry)
    : owner_(owner), entry_(std::move(entry)) {
  std::lock_guard lock(owner_.mutex_);
  owner_.held_.push_back(entry_);
}

SbsEntriesInUse::Hold::~Hold() {
  std::lock_guard lock(owner_.mutex_);
  auto it = std::find(owner_.held_.begin(), owner_.held_.end(), entry_);
  // Erases one occurrence, so an entry held twice stays listed for the other hold.
  if (it != owner_.held_.end()) owner_.held_.erase(it);
}

std::vector<std::filesystem::path> SbsEntriesInUse::snapshot() const {
  std::lock_guard lock(mutex_);
  return held_;
}

}  // namespace novra::substance
