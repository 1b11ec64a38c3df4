#include "novra-knowledge/folder_reconcile.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "novra-knowledge/file_times.hpp"
#include "novra-knowledge/knowledge_base.hpp"
#include "novra-knowledge/knowledge_import.hpp"
#include "novra-knowledge/knowledge_store.hpp"
#include "novra-log/logging.hpp"
#include "novra-core/path_text.hpp"

namespace novra::knowledge {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kChangedAfterNs = 2'000'000'000;

bool skipped_folder_name(std::string_view name) {
  return name == "node_modules" || name.ends_with(".app") || name.ends_with(".framework");
}

bool holds_cachedir_tag(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "CACHEDIR.TAG", ec);
}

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

void remove_document(core::Guarded<KnowledgeIndex>& knowledge, const std::string& id) {
  std::lock_guard lock(knowledge.mutex);
  (void)knowledge_store_remove_doc(knowledge.value, id);
}

}  // namespace

void knowledge_walk_folder(const fs::path& folder, std::vector<WalkedFile>& out) {
  std::set<fs::path> entered;
  walk(folder, out, entered);
}

void knowledge_reconcile_folder(KnowledgeBase& kb, const core::WatchedFolder& folder) {
  auto& knowledge = kb.index();
  const fs::path root(folder.path);
  if (!is_folder(root)) return;

  std::vector<KnownDocument> known;
  {
    std::lock_guard lock(knowledge.mutex);
    for (const core::KnowledgeDocument& d : knowledge.value.documents)
      if (d.folderID && *d.folderID == folder.id)
        known.push_back(KnownDocument{d.id, d.sourcePath.value_or(""), d.sourceModified});
  }

  std::vector<WalkedFile> walked;
  knowledge_walk_folder(root, walked);
  std::vector<std::string> walked_text;
  walked_text.reserve(walked.size());
  for (const WalkedFile& f : walked) walked_text.push_back(core::path_text(f.path));

  bool changed = false;
  for (const KnownDocument& k : known) {
    if (std::ranges::find(walked_text, k.sourcePath) != walked_text.end()) continue;
    remove_document(knowledge, k.id);
    changed = true;
  }

  for (std::size_t i = 0; i < walked.size(); ++i) {
    const std::string& text = walked_text[i];
    auto match = std::ranges::find(known, text, &KnownDocument::sourcePath);
    if (match != known.end()) {
      if (!match->sourceModified) continue;
      if (datetime_diff_ns(walked[i].modified, *match->sourceModified) < kChangedAfterNs) continue;
      remove_document(knowledge, match->id);
      changed = true;
    }
    auto imported = knowledge_extract_document(kb, walked[i].path, folder.id, false);
    if (imported) {
      changed = true;
      continue;
    }
    log::log_event(log::LogLevel::warn, "knowledge",
              fmt::format("knowledge reconcile: {} failed: {}", text, imported.error().message));
  }

  if (changed) kb.changed();
}

}  // namespace novra::knowledge
