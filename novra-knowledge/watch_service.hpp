#pragma once
// The "knowledgeWatch" module service: started once per run when the graph
// module is first active. It starts the folder watcher and then drops the
// documents that older chip versions published under keys no chip uses any
// more ("todos:all" and "meeting:*"); they come back with a chip's next
// publish if it still makes them.
#include <memory>

namespace novra::knowledge {

class KnowledgeBase;

void knowledge_start_watch_service(const std::shared_ptr<KnowledgeBase>& kb);

}  // namespace novra::knowledge
