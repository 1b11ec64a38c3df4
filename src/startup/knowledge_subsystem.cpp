/*
 * Joins the shared knowledge index to the pages' events, the chips' grants and the runtime, and
 * manages the result as one engine. It reads and writes the chips' parts, so those must have been
 * built first.
 */
#include "novra-knowledge/knowledge_base.hpp"
#include "novra-knowledge/watch_service.hpp"
#include "src/knowledge/knowledge_events_sink.hpp"
#include "src/plugins/chips_state.hpp"
#include "src/startup/subsystems.hpp"

namespace novra::app::startup {
namespace {

// The knowledge base: its engine over the loaded index, whose folder watcher
// starts when a module asks.
class KnowledgeSubsystem final : public Subsystem {
 public:
  explicit KnowledgeSubsystem(ProgramParts& parts) {
    auto kb = std::make_shared<::novra::knowledge::KnowledgeBase>(::novra::knowledge::KnowledgeDeps{
        .index = parts.shared->knowledge,
        .events = std::make_shared<knowledge::KnowledgeEventsToPages>(parts.shell.get()),
        .chip_grants = plugins::chip_grants_lookup(parts.chips.chips),
        .runtime = parts.runtime});
    parts.state->manage(kb);
    // Captures the engine by shared pointer, so it stays alive while this callback does; watching
    // begins only when it is called.
    parts.chips.modules->start_knowledge_watch = [kb] { ::novra::knowledge::knowledge_start_watch_service(kb); };
  }
};

}  // namespace

SubsystemBuilt make_knowledge_subsystem(ProgramParts& parts) { return std::make_unique<KnowledgeSubsystem>(parts); }

}  // namespace novra::app::startup
