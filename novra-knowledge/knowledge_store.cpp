#include "novra-knowledge/knowledge_store.hpp"

#include <string>
#include <unordered_set>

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
  // An import killed between its copy and the index's write leaves the copy
  // behind. Only an index read whole (or never written) says which copies
  // are named; one set aside may name them still.
  if (docs.state == stores::LoadState::loaded || docs.state == stores::LoadState::missing)
    knowledge_remove_unnamed_copies(knowledge_folder / "docs", store.documents);
  auto folders = stores::load_document(store.folders_path, stores::read_watched_folders);
  if (folders.value) store.folders = std::move(*folders.value);
  return store;
}

std::size_t knowledge_remove_unnamed_copies(const std::filesystem::path& docs_folder,
                                           const std::vector<core::KnowledgeDocument>& documents) {
  std::unordered_set<std::string> named;
  for (const auto& d : documents) named.insert(d.id);
  std::vector<std::filesystem::path> unnamed;
  std::error_code ec;
  std::filesystem::directory_iterator it(docs_folder, ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || !it->is_regular_file(type_ec)) continue;
    // A copy is named "<document id><the source's extension>".
    if (!named.contains(it->path().stem().string())) unnamed.push_back(it->path());
  }
  if (ec) return 0;  // a listing cut short says nothing of what it missed
  std::size_t removed = 0;
  for (const auto& path : unnamed) {
    std::error_code gone;
    if (std::filesystem::remove(path, gone)) ++removed;
  }
  return removed;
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
