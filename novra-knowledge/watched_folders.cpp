/*
 * Changes the stored list of watched folders and keeps the running watcher in step with it. Both
 * functions alter the list under the knowledge lock, leave that scope, and only then call the
 * watcher and announce the change, because the two locks must not be held together. A refused
 * store change returns early, before the watcher is called or anything is announced.
 */
#include "novra-knowledge/watched_folders.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>

#include "novra-core/ids.hpp"
#include "novra-knowledge/folder_reconcile.hpp"
#include "novra-knowledge/knowledge_base.hpp"
#include "novra-knowledge/knowledge_error.hpp"
#include "novra-knowledge/knowledge_store.hpp"
#include "novra-knowledge/watcher_state.hpp"
#include "novra-stores/knowledge_files.hpp"

namespace novra::knowledge {

std::expected<core::WatchedFolder, core::ApiError> knowledge_add_folder(KnowledgeBase& kb, const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::path(path), ec))
    return std::unexpected(knowledge_error(core::ApiErrorCode::invalidArgument, "not a folder"));
  core::WatchedFolder folder{core::new_uuid_string(), path, core::datetime_from_unix_ms(core::now_unix_ms())};
  {
    auto& knowledge = kb.index();
    std::lock_guard lock(knowledge.mutex);
    auto& folders = knowledge.value.folders;
    auto same = std::ranges::find(folders, path, &core::WatchedFolder::path);
    if (same != folders.end()) {
      // The new id and time are dropped here, so the later steps and the caller work with the
      // stored ones.
      folder = *same;
    } else {
      auto saved = knowledge_store_add_folder(knowledge.value, folder);
      if (!saved) return std::unexpected(knowledge_store_error(saved.error()));
    }
  }
  // Watching starts before the reconcile, so a change made while the reconcile runs can still be
  // reported.
  knowledge_watch_folder(kb, folder.path);
  kb.changed();
  knowledge_reconcile_folder(kb, folder);
  return folder;
}

std::expected<void, core::ApiError> knowledge_remove_folder(KnowledgeBase& kb, const std::string& id) {
  auto& knowledge = kb.index();
  // Looked up before the removal takes the record away; stays empty for an unknown id, and then
  // nothing is unwatched.
  std::optional<std::string> path;
  {
    std::lock_guard lock(knowledge.mutex);
    for (const auto& f : knowledge.value.folders)
      if (f.id == id) {
        path = f.path;
        break;
      }
  }
  std::expected<void, stores::StoreError> removed;
  {
    std::lock_guard lock(knowledge.mutex);
    removed = knowledge_store_remove_folder(knowledge.value, id);
  }
  if (!removed) return std::unexpected(knowledge_store_error(removed.error()));
  if (path) knowledge_unwatch_folder(kb, *path);
  kb.changed();
  return {};
}

}  // namespace novra::knowledge
