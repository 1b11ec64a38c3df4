#pragma once
// The knowledge index: loaded once from index.json and folders.json in the
// knowledge folder, then changed only here. Every change rewrites the whole
// file it touches before returning, so the two files always copy the lists
// in memory (until a write fails; the next good write catches up).
// Every operation runs with the knowledge lock held by its caller, and none
// announces its change: the caller does, after releasing the lock.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "novra-core/knowledge_records.hpp"
#include "novra-stores/store_error.hpp"

namespace novra::knowledge {

// The knowledge index in memory; the two files are its copy, rewritten by
// every change.
struct KnowledgeIndex {
  std::filesystem::path index_path;    // index.json
  std::filesystem::path folders_path;  // folders.json
  std::vector<core::KnowledgeDocument> documents;
  std::vector<core::WatchedFolder> folders;
};
using KnowledgeStore = KnowledgeIndex;

// Never fails: an unreadable file gives an empty list, an unparsable one is
// reported on standard error, set aside as "<file>.corrupt" and gives an
// empty list.
// Removes, at its load, the document copies under "docs" that no document
// of an index read whole names.
KnowledgeStore knowledge_store_load(const std::filesystem::path& knowledge_folder);

// Removes the regular files of `docs_folder` whose name, less its
// extension, is the id of none of `documents`; answers how many went.
std::size_t knowledge_remove_unnamed_copies(const std::filesystem::path& docs_folder,
                                           const std::vector<core::KnowledgeDocument>& documents);

// Replaces the first document with the same id in place, else appends.
[[nodiscard]] std::expected<void, stores::StoreError> knowledge_store_upsert_doc(KnowledgeStore& store,
                                                                   core::KnowledgeDocument document);
// Removes every document with that id; false (and nothing written) when none.
[[nodiscard]] std::expected<bool, stores::StoreError> knowledge_store_remove_doc(KnowledgeStore& store, std::string_view id);
// Removes every document published under that key; 0 (nothing written) when none.
[[nodiscard]] std::expected<std::uint64_t, stores::StoreError> knowledge_store_remove_by_key(KnowledgeStore& store,
                                                                               std::string_view key);
// Removes the folder and its documents; both files are rewritten even when
// nothing matched, folders.json first.
[[nodiscard]] std::expected<void, stores::StoreError> knowledge_store_remove_folder(KnowledgeStore& store, std::string_view id);

}  // namespace novra::knowledge
