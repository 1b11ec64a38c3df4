#pragma once
// The "knowledgeWatch" module service: started once per run when the graph
// module is first active. It starts the folder watcher and then drops the
// documents that older chip versions published under keys no chip uses any
// more ("todos:all" and "meeting:*"); they come back with a chip's next
// publish if it still makes them.
#include "platform/runtime.hpp"
#include "src/app/app_handle.hpp"

namespace novra::app::knowledge {

void knowledge_start_watch_service(const AppHandle& app, platform::Runtime& runtime);

}  // namespace novra::app::knowledge
