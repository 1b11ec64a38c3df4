/*
 * Starts the folder watcher, then makes one pass over the published keys and, only if it finds
 * outdated ones, removes them and announces that once.
 */
#include "src/knowledge/watch_service.hpp"

#include "src/knowledge/folder_watcher.hpp"
#include "src/knowledge/knowledge_import.hpp"
#include "src/knowledge/knowledge_publish.hpp"

namespace novra::app::knowledge {

void knowledge_start_watch_service(const AppHandle& app, platform::Runtime& runtime) {
  knowledge_start_watcher(app, runtime);
  std::vector<std::string> legacy;
  for (std::string& key : knowledge_list_published_keys(app))
    if (key == "todos:all" || key.starts_with("meeting:")) legacy.push_back(std::move(key));
  if (legacy.empty()) return;
  // Removal comes first, so whoever reads the store on the announcement no longer finds the keys.
  knowledge_remove_published(app, legacy);
  knowledge_emit_changed(app);
}

}  // namespace novra::app::knowledge
