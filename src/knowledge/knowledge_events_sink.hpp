#pragma once
// The knowledge base's events as the program tells them: storeChanged engine
// events for "knowledge" to the pages.
#include "novra-knowledge/knowledge_events.hpp"
#include "shell/ipc.hpp"

namespace novra::app::knowledge {

class KnowledgeEventsToPages final : public ::novra::knowledge::KnowledgeEvents {
 public:
  // None: the events go nowhere.
  explicit KnowledgeEventsToPages(shell::EventSink* pages) : pages_(pages) {}

  void store_changed(std::uint64_t revision) override;

 private:
  shell::EventSink* pages_;
};

}  // namespace novra::app::knowledge
