#pragma once
// Watched folders mirrored into the knowledge index: a walk of the folder's
// PDF and Markdown files, and the reconciliation that imports new and
// changed files and drops documents whose files are gone.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "novra-core/knowledge_records.hpp"
#include "novra-core/timefmt.hpp"

namespace novra::knowledge {

class KnowledgeBase;

struct KnownDocument {
  std::string id;
  std::string sourcePath;  // empty when the document has none
  std::optional<core::DateTime> sourceModified;
};

struct WalkedFile {
  std::filesystem::path path;  // the folder path joined with the names below it
  core::DateTime modified;
};

// Depth first, in listing order. Skips names starting with ".", folders
// holding a "CACHEDIR.TAG" file, "node_modules", "*.app" and "*.framework";
// follows linked folders, each real folder entered once.
void knowledge_walk_folder(const std::filesystem::path& folder, std::vector<WalkedFile>& out);

// Never fails; import failures are logged as warnings and the run goes on.
// Takes the knowledge lock only for short steps, never across the walk or
// an extraction.
void knowledge_reconcile_folder(KnowledgeBase& kb, const core::WatchedFolder& folder);

}  // namespace novra::knowledge
