#pragma once
// The knowledge base as one engine: the index it shares with the program,
// the revision of its change announcements, the folder watcher's state, and
// what it needs from the rest of the program (events, the installed chips'
// grants, the runtime its watch task runs on), all given at construction.
// The engine's operations take it; the runtime stops and joins the watch
// task before the engine goes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "novra-caps/gate.hpp"
#include "novra-core/guarded.hpp"
#include "novra-knowledge/knowledge_events.hpp"
#include "novra-knowledge/knowledge_store.hpp"
#include "novra-knowledge/watcher_state.hpp"

namespace novra::platform {
class Runtime;
}

namespace novra::knowledge {

struct KnowledgeDeps {
  std::shared_ptr<core::Guarded<KnowledgeIndex>> index;
  // None: nothing is told.
  std::shared_ptr<KnowledgeEvents> events;
  // The installed chips' grants; without it no chip counts as installed.
  caps::ChipGrantsLookup chip_grants = {};
  platform::Runtime& runtime;
};

class KnowledgeBase {
 public:
  explicit KnowledgeBase(KnowledgeDeps deps);
  // Stops the folder watcher first: its thread calls into the engine.
  ~KnowledgeBase();
  KnowledgeBase(const KnowledgeBase&) = delete;
  KnowledgeBase& operator=(const KnowledgeBase&) = delete;

  // The knowledge lock guards the index.
  core::Guarded<KnowledgeIndex>& index() { return *index_; }
  WatcherState& watcher() { return *watcher_; }
  platform::Runtime& runtime() { return runtime_; }

  // Raises the revision and announces that the knowledge index changed;
  // each call gives a distinct, increasing revision.
  void changed();
  std::uint64_t revision() const { return revision_.load(); }

  // The grants of the installed chip of that id; none when no such chip is installed.
  std::optional<std::set<std::string>> chip_grants(std::string_view chip_id) const;

 private:
  std::shared_ptr<core::Guarded<KnowledgeIndex>> index_;
  std::shared_ptr<KnowledgeEvents> events_;
  caps::ChipGrantsLookup chip_grants_;
  platform::Runtime& runtime_;
  std::shared_ptr<WatcherState> watcher_ = std::make_shared<WatcherState>();
  std::atomic<std::uint64_t> revision_{0};
};

}  // namespace novra::knowledge
