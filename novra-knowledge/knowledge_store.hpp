#pragma once
// The knowledge index: loaded once from index.json and folders.json in the
// knowledge folder, then changed only here. A change is made on the side
// (KnowledgeIndexEdit), written whole in one save, and only then becomes
// the index: what is held is always what the files hold, and a save that
// fails leaves both as they were.
// Every operation runs with the knowledge lock held by its caller, and none
// announces its change: the caller does, after releasing the lock.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "novra-core/knowledge_records.hpp"
#include "novra-stores/store_error.hpp"

namespace novra::knowledge {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
// Positions in a document list by a member's text; ids and keys are not
// unique on disk, so one text may have several.
using PositionMap = std::unordered_multimap<std::string, std::size_t, TextHash, std::equal_to<>>;

// The knowledge index in memory, in file order, with the positions of its
// documents by id and by source key kept beside the list.
class KnowledgeIndex {
 public:
  std::filesystem::path index_path;    // index.json
  std::filesystem::path folders_path;  // folders.json
  std::vector<core::WatchedFolder> folders;

  const std::vector<core::KnowledgeDocument>& documents() const { return documents_; }
  // Replaces the whole list in memory only (loading; tests).
  void set_documents(std::vector<core::KnowledgeDocument> documents);

  // The first document with that id, or published under that key; null when none.
  const core::KnowledgeDocument* find_by_id(std::string_view id) const;
  const core::KnowledgeDocument* find_by_key(std::string_view key) const;

 private:
  friend class KnowledgeIndexEdit;
  void index_positions();

  std::vector<core::KnowledgeDocument> documents_;
  // Each document's text in index.json once a save has made it (empty
  // before): a save writes again only what changed.
  std::vector<std::string> texts_;
  PositionMap by_id_;
  PositionMap by_key_;
};
using KnowledgeStore = KnowledgeIndex;

// Changes of the documents made beside the index, which stays as it is
// until commit() has written index.json from the result. The index must not
// change while an edit of it is open (both happen under the knowledge lock).
class KnowledgeIndexEdit {
 public:
  explicit KnowledgeIndexEdit(KnowledgeIndex& index);
  KnowledgeIndexEdit(const KnowledgeIndexEdit&) = delete;
  KnowledgeIndexEdit& operator=(const KnowledgeIndexEdit&) = delete;

  // As in the index, for the list as edited so far.
  const core::KnowledgeDocument* find_by_id(std::string_view id) const;
  const core::KnowledgeDocument* find_by_key(std::string_view key) const;

  // Replaces the first document with the same id in place, else appends.
  void upsert(core::KnowledgeDocument document);
  // Each removes every match and says how many there were.
  std::size_t remove_by_id(std::string_view id);
  std::size_t remove_by_key(std::string_view key);
  std::size_t remove_folder_documents(std::string_view folder_id);

  bool changed() const { return changed_; }
  // Writes index.json from the edited list (when anything changed, or
  // always) and then makes it the index; on failure nothing is kept.
  [[nodiscard]] std::expected<void, stores::StoreError> commit(bool write_unchanged = false);

 private:
  struct Slot {
    std::size_t held = 0;        // position in the index's list, when not fresh
    std::ptrdiff_t fresh = -1;   // position in fresh_, for a document of this edit
    bool live = true;
  };
  const core::KnowledgeDocument& at(const Slot& slot) const;
  const core::KnowledgeDocument* first(const PositionMap& map, std::string_view text) const;
  void forget(std::size_t slot);

  KnowledgeIndex& index_;
  std::vector<Slot> slots_;
  std::vector<core::KnowledgeDocument> fresh_;
  PositionMap by_id_;   // slot positions
  PositionMap by_key_;
  bool changed_ = false;
};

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
// nothing matched, folders.json first. When index.json then fails, the
// folder stays removed (its file says so) and the documents stay.
[[nodiscard]] std::expected<void, stores::StoreError> knowledge_store_remove_folder(KnowledgeStore& store, std::string_view id);
// Appends a folder; folders.json is written before the list holds it.
[[nodiscard]] std::expected<void, stores::StoreError> knowledge_store_add_folder(KnowledgeStore& store,
                                                                                 core::WatchedFolder folder);

}  // namespace novra::knowledge
