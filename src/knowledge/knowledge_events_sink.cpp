/*
 * Passes each change of the knowledge store on to the pages with its revision number.
 */
#include "src/knowledge/knowledge_events_sink.hpp"

#include "src/app/engine_event.hpp"

namespace novra::app::knowledge {

void KnowledgeEventsToPages::store_changed(std::uint64_t revision) {
  if (pages_) emit_engine_event(*pages_, event::StoreChanged{StoreName::knowledge, revision});
}

}  // namespace novra::app::knowledge
