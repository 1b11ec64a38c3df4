/*
 * Holds together what the knowledge operations share, and takes the watcher down before the
 * members its callback uses are destroyed.
 */
#include "novra-knowledge/knowledge_base.hpp"

#include <utility>

namespace novra::knowledge {

KnowledgeBase::KnowledgeBase(KnowledgeDeps deps)
    : index_(std::move(deps.index)),
      events_(std::move(deps.events)),
      chip_grants_(std::move(deps.chip_grants)),
      runtime_(deps.runtime) {}

KnowledgeBase::~KnowledgeBase() {
  std::unique_ptr<platform::FileWatcher> watcher;
  {
    std::lock_guard lock(watcher_->watcher_mutex);
    watcher = std::move(watcher_->watcher);
  }
  // Dropped outside the lock: its destructor waits for a running callback.
  watcher.reset();
}

void KnowledgeBase::changed() {
  // fetch_add returns the old value, so adding 1 gives this call its own number even when threads
  // call together; the first is 1.
  std::uint64_t revision = revision_.fetch_add(1) + 1;
  if (events_) events_->store_changed(revision);
}

std::optional<std::set<std::string>> KnowledgeBase::chip_grants(std::string_view chip_id) const {
  if (!chip_grants_) return std::nullopt;
  return chip_grants_(chip_id);
}

}  // namespace novra::knowledge
