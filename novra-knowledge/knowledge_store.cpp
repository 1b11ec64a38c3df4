#include "novra-knowledge/knowledge_store.hpp"

#include <algorithm>

#include "novra-core/try.hpp"
#include "novra-stores/document.hpp"
#include "novra-stores/knowledge_files.hpp"

namespace novra::knowledge {

KnowledgeStore knowledge_store_load(const std::filesystem::path& knowledge_folder) {
  KnowledgeStore store;
  store.index_path = knowledge_folder / "index.json";
  store.folders_path = knowledge_folder / "folders.json";
  auto docs = stores::load_document(store.index_path, stores::read_knowledge_index);
  if (docs.value) store.documents = std::move(*docs.value);
  auto folders = stores::load_document(store.folders_path, stores::read_watched_folders);
  if (folders.value) store.folders = std::move(*folders.value);
  return store;
}

std::expected<void, stores::StoreError> knowledge_store_upsert_doc(KnowledgeStore& store,
                                                                   core::KnowledgeDocument document) {
  auto it = std::ranges::find(store.documents, document.id, &core::KnowledgeDocument::id);
  if (it != store.documents.end())
    *it = std::move(document);
  else
    store.documents.push_back(std::move(document));
  return stores::knowledge_save_index(store.documents, store.index_path);
}

std::expected<bool, stores::StoreError> knowledge_store_remove_doc(KnowledgeStore& store, std::string_view id) {
  auto removed = std::erase_if(store.documents, [&](const core::KnowledgeDocument& d) { return d.id == id; });
  if (removed == 0) return false;
  TRY(stores::knowledge_save_index(store.documents, store.index_path));
  return true;
}

std::expected<std::uint64_t, stores::StoreError> knowledge_store_remove_by_key(KnowledgeStore& store,
                                                                               std::string_view key) {
  auto removed = std::erase_if(store.documents,
                               [&](const core::KnowledgeDocument& d) { return d.sourceKey && *d.sourceKey == key; });
  if (removed == 0) return 0;
  TRY(stores::knowledge_save_index(store.documents, store.index_path));
  return removed;
}

std::expected<void, stores::StoreError> knowledge_store_remove_folder(KnowledgeStore& store, std::string_view id) {
  std::erase_if(store.folders, [&](const core::WatchedFolder& f) { return f.id == id; });
  std::erase_if(store.documents, [&](const core::KnowledgeDocument& d) { return d.folderID && *d.folderID == id; });
  TRY(stores::knowledge_save_folders(store.folders, store.folders_path));
  return stores::knowledge_save_index(store.documents, store.index_path);
}

}  // namespace novra::knowledge
