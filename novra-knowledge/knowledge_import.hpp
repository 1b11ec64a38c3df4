#pragma once
// One PDF or Markdown file made into a stored knowledge document, the one
// constructor of knowledge documents, and the removal of a document with the
// copies kept of it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "novra-core/api_error.hpp"
#include "novra-core/chunker.hpp"
#include "novra-core/knowledge_records.hpp"

namespace novra::knowledge {

class KnowledgeBase;

using RawChunk = core::TextChunk;

// The extension after the last "." of the final name, lower-cased: "md",
// "markdown" or "pdf". Names such as ".md" have no extension.
bool knowledge_is_supported_file(const std::filesystem::path& path);

// Chunk ids are drawn first, then the document id; `addedAt` is now.
core::KnowledgeDocument knowledge_new_document(std::string name, std::vector<RawChunk> chunks, std::int64_t page_count,
                                               std::string source_type, std::optional<std::string> source_path,
                                               std::optional<core::DateTime> source_modified,
                                               std::optional<std::string> folder_id);

// Reads and chunks one file into the document an import would store,
// storing nothing (the copy of `keep_copy` is made); runs on the calling thread.
[[nodiscard]] std::expected<core::KnowledgeDocument, core::ApiError> knowledge_read_document(
    const std::filesystem::path& path, const std::optional<std::string>& folder_id, bool keep_copy);

// Reads, chunks, stores and announces one file; with `keep_copy` the file is
// copied into the docs folder as "<id>.<ext>" and no source path is kept.
// Runs wholly on the calling thread.
[[nodiscard]] std::expected<core::KnowledgeDocument, core::ApiError> knowledge_extract_document(
    KnowledgeBase& kb, const std::filesystem::path& path, const std::optional<std::string>& folder_id,
    bool keep_copy);

// Removes every document with that id and the copies kept of it, then
// announces; nothing (and no announcement) when there is none.
[[nodiscard]] std::expected<void, core::ApiError> knowledge_remove_document(KnowledgeBase& kb, const std::string& id);

}  // namespace novra::knowledge
