/*
 * Brings the index in line with one watched folder. The known documents are copied out under the
 * knowledge lock, the folder is walked and compared without it, and the lock is taken again to
 * store removals and imports in one commit. Files and documents are matched by the text of their
 * paths, so both sides must come from core::path_text. Announcements go out after the lock is
 * released, and only when the commit succeeded.
 */
#include "novra-knowledge/folder_reconcile.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "novra-knowledge/file_times.hpp"
#include "novra-knowledge/knowledge_base.hpp"
#include "novra-knowledge/knowledge_import.hpp"
#include "novra-knowledge/knowledge_store.hpp"
#include "novra-stores/store_error.hpp"
#include "novra-log/logging.hpp"
#include "novra-core/path_text.hpp"

namespace novra::knowledge {
namespace {

namespace fs = std::filesystem;

// A file counts as changed when it is at least this much newer than its stored time: 1.9 s later
// is left alone, 2.0 s later is read again. An older time gives a negative difference and counts
// as unchanged.
constexpr std::int64_t kChangedAfterNs = 2'000'000'000;

bool skipped_folder_name(std::string_view name) {
  return name == "node_modules" || name.ends_with(".app") || name.ends_with(".framework");
}

bool holds_cachedir_tag(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "CACHEDIR.TAG", ec);
}

// entered holds real paths for the whole walk, so a folder reached by two routes is listed once,
// under the route met first. The skip rules apply to names found inside a folder, not to the
// folder the walk starts from.
void walk(const fs::path& folder, std::vector<WalkedFile>& out, std::set<fs::path>& entered) {
  std::error_code ec;
  auto real = fs::canonical(folder, ec);
  // A link back into its own ancestry would loop forever.
  if (!ec && !entered.insert(real).second) return;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    std::string name = core::path_text(entry.path().filename());
    if (name.starts_with(".")) continue;
    std::error_code st;
    if (fs::is_directory(entry.path(), st)) {
      if (holds_cachedir_tag(entry.path()) || skipped_folder_name(name)) continue;
      walk(entry.path(), out, entered);
      continue;
    }
    // Links count as what they lead to; a FIFO or a device is no document.
    if (!knowledge_is_supported_file(entry.path()) || !fs::is_regular_file(entry.path(), st)) continue;
    std::error_code tc;
    auto time = entry.last_write_time(tc);
    if (tc) continue;
    out.push_back(WalkedFile{entry.path(), datetime_from_file_time(time)});
  }
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

}  // namespace

void knowledge_walk_folder(const fs::path& folder, std::vector<WalkedFile>& out) {
  std::set<fs::path> entered;
  walk(folder, out, entered);
}

void knowledge_reconcile_folder(KnowledgeBase& kb, const core::WatchedFolder& folder) {
  auto& knowledge = kb.index();
  const fs::path root(folder.path);
  // Without this, a root that is missing for now would give an empty walk, and its documents would
  // count as gone.
  if (!is_folder(root)) return;

  std::vector<KnownDocument> known;
  {
    std::lock_guard lock(knowledge.mutex);
    for (const core::KnowledgeDocument& d : knowledge.value.documents())
      if (d.folderID && *d.folderID == folder.id)
        known.push_back(KnownDocument{d.id, d.sourcePath.value_or(""), d.sourceModified});
  }

  std::vector<WalkedFile> walked;
  knowledge_walk_folder(root, walked);
  std::vector<std::string> walked_text;
  walked_text.reserve(walked.size());
  for (const WalkedFile& f : walked) walked_text.push_back(core::path_text(f.path));

  // The first known document of each source path, and the walked paths.
  std::unordered_map<std::string_view, const KnownDocument*> known_by_path;
  // The keys are views into known and walked_text, so neither vector may change while the map and
  // the set are in use.
  for (const KnownDocument& k : known) known_by_path.try_emplace(k.sourcePath, &k);
  std::unordered_set<std::string_view> walked_paths(walked_text.begin(), walked_text.end());

  // What changes, worked out without the lock; the files are read and
  // chunked here too, and all of it is stored in one save below.
  std::vector<std::string> removals;
  for (const KnownDocument& k : known)
    if (!walked_paths.contains(k.sourcePath)) removals.push_back(k.id);
  std::vector<std::pair<std::string, core::KnowledgeDocument>> imports;  // (path text, document)
  for (std::size_t i = 0; i < walked.size(); ++i) {
    const std::string& text = walked_text[i];
    auto match = known_by_path.find(text);
    if (match != known_by_path.end()) {
      const KnownDocument& k = *match->second;
      // Without a stored time there is nothing to compare, so the document stays as it is.
      if (!k.sourceModified) continue;
      if (datetime_diff_ns(walked[i].modified, *k.sourceModified) < kChangedAfterNs) continue;
      // The document read below gets a new id, so the old one is removed by its own.
      removals.push_back(k.id);
    }
    // Passing false for the copy makes the document keep its source path, which the next run needs
    // to match it.
    auto read = knowledge_read_document(walked[i].path, folder.id, false);
    if (!read) {
      log::log_event(log::LogLevel::warn, "knowledge",
                     fmt::format("knowledge reconcile: {} failed: {}", text, read.error().message));
      continue;
    }
    imports.emplace_back(text, std::move(*read));
  }
  if (removals.empty() && imports.empty()) return;

  std::expected<void, stores::StoreError> saved;
  {
    std::lock_guard lock(knowledge.mutex);
    KnowledgeIndexEdit edit(knowledge.value);
    for (const std::string& id : removals) edit.remove_by_id(id);
    // The path text is not moved, because the messages after a failed commit still name it.
    for (auto& [text, doc] : imports) edit.upsert(std::move(doc));
    saved = edit.commit();
  }
  if (!saved) {
    // Nothing of the run is kept; the next run tries it all again.
    const std::string why = stores::store_error_display(saved.error());
    for (const auto& [text, doc] : imports)
      log::log_event(log::LogLevel::warn, "knowledge", fmt::format("knowledge reconcile: {} failed: {}", text, why));
    if (imports.empty())
      log::log_event(log::LogLevel::warn, "knowledge", fmt::format("knowledge reconcile: {} failed: {}", folder.path, why));
    return;
  }
  // One announcement goes out per imported document and one for the run: three imports raise the
  // revision by four, removals alone by one.
  for (std::size_t i = 0; i < imports.size(); ++i) kb.changed();
  kb.changed();
}

}  // namespace novra::knowledge
