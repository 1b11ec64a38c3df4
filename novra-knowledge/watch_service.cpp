/*
 * Starts the folder watcher, then removes published documents left under the two legacy key forms;
 * a run that finds none returns without announcing a change.
 */
#include "novra-knowledge/watch_service.hpp"

#include "novra-knowledge/folder_watcher.hpp"
#include "novra-knowledge/knowledge_base.hpp"
#include "novra-knowledge/knowledge_publish.hpp"

namespace novra::knowledge {

void knowledge_start_watch_service(const std::shared_ptr<KnowledgeBase>& kb) {
  knowledge_start_watcher(kb);
  std::vector<std::string> legacy;
  for (std::string& key : knowledge_list_published_keys(*kb))
    if (key == "todos:all" || key.starts_with("meeting:")) legacy.push_back(std::move(key));
  if (legacy.empty()) return;
  knowledge_remove_published(*kb, legacy);
  kb->changed();
}

}  // namespace novra::knowledge
