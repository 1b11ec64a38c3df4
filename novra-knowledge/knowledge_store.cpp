/*
 * Holds the knowledge documents in memory, finds them by id or source key, and replaces them
 * together with index.json. An edit copies the position maps and describes the list as slots, each
 * pointing at a document of the index or at one of its own. Until commit, the documents of the
 * index are only read. Commit writes the live slots in order, then moves their documents into a
 * new list and rebuilds the maps. The store functions at the end wrap one edit or one save of the
 * folder list.
 */
#include "novra-knowledge/knowledge_store.hpp"

#include <string>
#include <unordered_set>

#include <algorithm>
#include <limits>

#include "novra-core/try.hpp"
#include "novra-stores/document.hpp"
#include "novra-stores/knowledge_files.hpp"

namespace novra::knowledge {
namespace {

// The smallest position the map holds for `text`; npos when none.
std::size_t first_position(const PositionMap& map, std::string_view text) {
  // Entries with equal keys come in no promised order, so the smallest position is searched for to
  // get the first document in list order. The start value equals kNone and stays when there is no
  // entry.
  std::size_t first = std::numeric_limits<std::size_t>::max();
  auto [from, to] = map.equal_range(text);
  for (auto it = from; it != to; ++it) first = std::min(first, it->second);
  return first;
}

// Several documents may share an id, so the position picks the entry: with "a" at 0 and 4, erasing
// 4 must leave 0 findable.
void erase_entry(PositionMap& map, std::string_view text, std::size_t position) {
  auto [from, to] = map.equal_range(text);
  for (auto it = from; it != to; ++it)
    if (it->second == position) {
      map.erase(it);
      return;
    }
}

// Returns a copy, so the caller can go through it while forget() erases the same entries from the
// map.
std::vector<std::size_t> positions(const PositionMap& map, std::string_view text) {
  std::vector<std::size_t> out;
  auto [from, to] = map.equal_range(text);
  for (auto it = from; it != to; ++it) out.push_back(it->second);
  return out;
}

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

}  // namespace

void KnowledgeIndex::set_documents(std::vector<core::KnowledgeDocument> documents) {
  documents_ = std::move(documents);
  // Keeps one text per document at the same position; an empty one means commit has yet to make
  // it.
  texts_.assign(documents_.size(), std::string());
  index_positions();
}

// Must follow each change of documents_, since the maps hold plain positions that would otherwise
// point at other documents or past the end.
void KnowledgeIndex::index_positions() {
  by_id_.clear();
  by_key_.clear();
  by_id_.reserve(documents_.size());
  for (std::size_t i = 0; i < documents_.size(); ++i) {
    by_id_.emplace(documents_[i].id, i);
    if (documents_[i].sourceKey) by_key_.emplace(*documents_[i].sourceKey, i);
  }
}

// The pointer leads into documents_ and is valid until set_documents or a commit replaces the
// list.
const core::KnowledgeDocument* KnowledgeIndex::find_by_id(std::string_view id) const {
  std::size_t at = first_position(by_id_, id);
  return at == kNone ? nullptr : &documents_[at];
}

const core::KnowledgeDocument* KnowledgeIndex::find_by_key(std::string_view key) const {
  std::size_t at = first_position(by_key_, key);
  return at == kNone ? nullptr : &documents_[at];
}

KnowledgeIndexEdit::KnowledgeIndexEdit(KnowledgeIndex& index)
    : index_(index), by_id_(index.by_id_), by_key_(index.by_key_) {
  slots_.resize(index.documents_.size());
  // Slot i starts as document i, which is why the copied maps can be used with slot numbers
  // unchanged.
  for (std::size_t i = 0; i < slots_.size(); ++i) slots_[i].held = i;
}

// A reference to a fresh document lasts until the next upsert, which may move fresh_ to new
// memory.
const core::KnowledgeDocument& KnowledgeIndexEdit::at(const Slot& slot) const {
  return slot.fresh >= 0 ? fresh_[static_cast<std::size_t>(slot.fresh)] : index_.documents_[slot.held];
}

const core::KnowledgeDocument* KnowledgeIndexEdit::first(const PositionMap& map, std::string_view text) const {
  std::size_t slot = first_position(map, text);
  return slot == kNone ? nullptr : &at(slots_[slot]);
}

const core::KnowledgeDocument* KnowledgeIndexEdit::find_by_id(std::string_view id) const { return first(by_id_, id); }

const core::KnowledgeDocument* KnowledgeIndexEdit::find_by_key(std::string_view key) const {
  return first(by_key_, key);
}

// The slot is marked dead but stays in the list, so the slot numbers in the maps remain right. The
// document is still there too, so its id and key can be read while the entries are erased.
void KnowledgeIndexEdit::forget(std::size_t slot) {
  const core::KnowledgeDocument& doc = at(slots_[slot]);
  erase_entry(by_id_, doc.id, slot);
  if (doc.sourceKey) erase_entry(by_key_, *doc.sourceKey, slot);
  slots_[slot].live = false;
  changed_ = true;
}

void KnowledgeIndexEdit::upsert(core::KnowledgeDocument document) {
  changed_ = true;
  const std::size_t same = first_position(by_id_, document.id);
  if (same != kNone) {
    // `old` may lie in fresh_, so its key is used before the push_back below. The id entry needs
    // no change, as the slot and the id stay the same.
    const core::KnowledgeDocument& old = at(slots_[same]);
    if (old.sourceKey) erase_entry(by_key_, *old.sourceKey, same);
    if (document.sourceKey) by_key_.emplace(*document.sourceKey, same);
    // Redirects the slot to the new document. If an earlier upsert had already filled it, that
    // document stays in fresh_ with no slot pointing at it and is not written.
    slots_[same].fresh = static_cast<std::ptrdiff_t>(fresh_.size());
    fresh_.push_back(std::move(document));
    return;
  }
  // A new id goes to the end: with three held documents and an empty fresh_, it gets slot 3 and
  // fresh position 0.
  const std::size_t slot = slots_.size();
  by_id_.emplace(document.id, slot);
  if (document.sourceKey) by_key_.emplace(*document.sourceKey, slot);
  slots_.push_back(Slot{.held = 0, .fresh = static_cast<std::ptrdiff_t>(fresh_.size()), .live = true});
  fresh_.push_back(std::move(document));
}

// With no match, changed_ is not touched, so a following plain commit writes nothing.
std::size_t KnowledgeIndexEdit::remove_by_id(std::string_view id) {
  const std::vector<std::size_t> found = positions(by_id_, id);
  for (std::size_t slot : found) forget(slot);
  return found.size();
}

std::size_t KnowledgeIndexEdit::remove_by_key(std::string_view key) {
  const std::vector<std::size_t> found = positions(by_key_, key);
  for (std::size_t slot : found) forget(slot);
  return found.size();
}

// There is no map by folder, so all slots are walked. Dead ones are skipped, or a document removed
// earlier in this edit would be counted again.
std::size_t KnowledgeIndexEdit::remove_folder_documents(std::string_view folder_id) {
  std::size_t removed = 0;
  for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
    if (!slots_[slot].live) continue;
    const auto& folder = at(slots_[slot]).folderID;
    if (!folder || *folder != folder_id) continue;
    forget(slot);
    ++removed;
  }
  return removed;
}

std::expected<void, stores::StoreError> KnowledgeIndexEdit::commit(bool write_unchanged) {
  if (!changed_ && !write_unchanged) return {};
  // The texts of the documents kept come from the index (made once), those
  // of this edit's documents are made now.
  std::vector<std::string> fresh_texts(fresh_.size());
  // The views point into fresh_texts and the index's texts_, so neither may be resized or moved
  // from before the save is done.
  std::vector<std::string_view> elements;
  elements.reserve(slots_.size());
  for (const Slot& slot : slots_) {
    if (!slot.live) continue;
    std::string& text =
        slot.fresh >= 0 ? fresh_texts[static_cast<std::size_t>(slot.fresh)] : index_.texts_[slot.held];
    // For a held document this fills the index's own cache. The text stays right even if the save
    // fails, because the held document itself has not changed.
    if (text.empty()) text = TRY(stores::knowledge_index_element(at(slot)));
    elements.push_back(text);
  }
  // Failure returns here, before any document is moved, so the index is still whole.
  TRY(stores::knowledge_save_index_elements(elements, index_.index_path));
  // Saved: the edited list becomes the index, its documents and texts moved, not copied.
  std::vector<core::KnowledgeDocument> documents;
  std::vector<std::string> texts;
  documents.reserve(elements.size());
  texts.reserve(elements.size());
  // Same order and same skipping as above, so the list in memory matches the file. Each held
  // position belongs to one slot at most, so nothing is moved from twice.
  for (const Slot& slot : slots_) {
    if (!slot.live) continue;
    if (slot.fresh >= 0) {
      documents.push_back(std::move(fresh_[static_cast<std::size_t>(slot.fresh)]));
      texts.push_back(std::move(fresh_texts[static_cast<std::size_t>(slot.fresh)]));
    } else {
      documents.push_back(std::move(index_.documents_[slot.held]));
      texts.push_back(std::move(index_.texts_[slot.held]));
    }
  }
  index_.documents_ = std::move(documents);
  index_.texts_ = std::move(texts);
  // Dropped slots shift the later ones: without slot 1, the document of slot 2 is now at position
  // 1.
  index_.index_positions();
  // The slots referred to the old list, so the edit ends up empty. Use a new edit for further
  // changes: an upsert and commit on this one would replace the index with that single document.
  slots_.clear();
  fresh_.clear();
  by_id_.clear();
  by_key_.clear();
  changed_ = false;
  return {};
}

KnowledgeStore knowledge_store_load(const std::filesystem::path& knowledge_folder) {
  KnowledgeStore store;
  store.index_path = knowledge_folder / "index.json";
  store.folders_path = knowledge_folder / "folders.json";
  auto docs = stores::load_document(store.index_path, stores::read_knowledge_index);
  // Has to come before the removal of copies, which compares the files with the documents held
  // here.
  if (docs.value) store.set_documents(std::move(*docs.value));
  // An import killed between its copy and the index's write leaves the copy
  // behind. Only an index read whole (or never written) says which copies
  // are named; one set aside may name them still.
  if (docs.state == stores::LoadState::loaded || docs.state == stores::LoadState::missing)
    knowledge_remove_unnamed_copies(knowledge_folder / "docs", store.documents());
  auto folders = stores::load_document(store.folders_path, stores::read_watched_folders);
  if (folders.value) store.folders = std::move(*folders.value);
  return store;
}

// The stem is compared, so "abc.pdf" stays while a document has the id "abc". With no documents,
// each regular file directly in the folder is removed.
std::size_t knowledge_remove_unnamed_copies(const std::filesystem::path& docs_folder,
                                           const std::vector<core::KnowledgeDocument>& documents) {
  std::unordered_set<std::string> named;
  for (const auto& d : documents) named.insert(d.id);
  // Files are collected first and removed after the walk, so an error in the listing can still
  // stop it all, and the folder does not change under the iterator.
  std::vector<std::filesystem::path> unnamed;
  std::error_code ec;
  std::filesystem::directory_iterator it(docs_folder, ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // is_regular_file follows links, so symbolic links are ruled out separately and left in place.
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
  KnowledgeIndexEdit edit(store);
  edit.upsert(std::move(document));
  return edit.commit();
}

std::expected<bool, stores::StoreError> knowledge_store_remove_doc(KnowledgeStore& store, std::string_view id) {
  KnowledgeIndexEdit edit(store);
  // Leaves before the commit, so the caller can tell "no such document" from a removal that was
  // saved.
  if (edit.remove_by_id(id) == 0) return false;
  TRY(edit.commit());
  return true;
}

std::expected<std::uint64_t, stores::StoreError> knowledge_store_remove_by_key(KnowledgeStore& store,
                                                                               std::string_view key) {
  KnowledgeIndexEdit edit(store);
  const std::size_t removed = edit.remove_by_key(key);
  if (removed == 0) return 0;
  TRY(edit.commit());
  return removed;
}

std::expected<void, stores::StoreError> knowledge_store_remove_folder(KnowledgeStore& store, std::string_view id) {
  // The change is made to a copy, so a failed save leaves store.folders as it was.
  std::vector<core::WatchedFolder> folders = store.folders;
  std::erase_if(folders, [&](const core::WatchedFolder& f) { return f.id == id; });
  TRY(stores::knowledge_save_folders(folders, store.folders_path));
  store.folders = std::move(folders);
  KnowledgeIndexEdit edit(store);
  edit.remove_folder_documents(id);
  // `true` has index.json written even if no document belonged to the folder.
  return edit.commit(true);
}

// Ids are not compared, so adding the same id twice gives two entries;
// knowledge_store_remove_folder takes out both.
std::expected<void, stores::StoreError> knowledge_store_add_folder(KnowledgeStore& store, core::WatchedFolder folder) {
  std::vector<core::WatchedFolder> folders = store.folders;
  folders.push_back(std::move(folder));
  TRY(stores::knowledge_save_folders(folders, store.folders_path));
  store.folders = std::move(folders);
  return {};
}

}  // namespace novra::knowledge
