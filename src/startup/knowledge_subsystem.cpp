#include "src/knowledge/watch_service.hpp"
#include "src/knowledge/watcher_state.hpp"
#include "src/startup/subsystems.hpp"

namespace novra::app::startup {
namespace {

// The knowledge base: its folder watcher, started when a module asks.
class KnowledgeSubsystem final : public Subsystem {
 public:
  explicit KnowledgeSubsystem(ProgramParts& parts) {
    parts.state->manage(std::make_shared<knowledge::WatcherState>());
    parts.chips.modules->start_knowledge_watch = [app = &parts.app] {
      knowledge::knowledge_start_watch_service(*app, app->runtime->runtime());
    };
  }
};

}  // namespace

SubsystemBuilt make_knowledge_subsystem(ProgramParts& parts) { return std::make_unique<KnowledgeSubsystem>(parts); }

}  // namespace novra::app::startup
