/*
 * Turns PDF and Markdown files into knowledge documents and removes them again.
 * knowledge_read_document does the file work and leaves the index alone, so a caller can run it
 * without the knowledge lock; knowledge_extract_document then stores the result under the lock. A
 * document either remembers its source path or has a copy kept under its id in the docs folder,
 * depending on keep_copy. Changes are announced after the lock is released and only when the store
 * succeeded.
 */
#include "novra-knowledge/knowledge_import.hpp"

#include <mutex>

#include "novra-core/ids.hpp"
#include "novra-core/try.hpp"
#include "novra-core/text.hpp"
#include "novra-core/unicode_text.hpp"
#include "novra-core/text_error.hpp"
#include "novra-stores/document.hpp"
#include "novra-stores/paths.hpp"
#include "platform/regular_file.hpp"
#include "novra-assets/document_text.hpp"
#include "novra-knowledge/file_times.hpp"
#include "novra-knowledge/knowledge_base.hpp"
#include "novra-knowledge/knowledge_error.hpp"
#include "novra-knowledge/knowledge_store.hpp"
#include "novra-core/path_text.hpp"

namespace novra::knowledge {
namespace {

using core::ApiErrorCode;

enum class SourceKind { pdf, markdown };

// Goes by the name alone: "Report.PDF" is a PDF, while a file called just ".md" has no extension
// and is refused. The encoding is checked before the text is lower-cased.
std::optional<SourceKind> source_kind(const std::filesystem::path& path) {
  std::string ext = path.filename().extension().string();
  if (ext.size() < 2 || !core::valid_utf8(ext)) return std::nullopt;
  std::string lower = core::unicode_lower(std::string_view(ext).substr(1));
  if (lower == "pdf") return SourceKind::pdf;
  if (lower == "md" || lower == "markdown") return SourceKind::markdown;
  return std::nullopt;
}

// Sources are found by their names, in folders that may hold anything: only a
// regular file (a link to one counts) of bounded size is read, so that a FIFO
// or a device with a document's name neither blocks nor fills the memory.
constexpr std::uint64_t kMaxSourceBytes = 256ull * 1024 * 1024;

std::string source_error_text(const platform::FileError& error) {
  return error.detail.empty() ? error.error.message() : "the file " + error.detail;
}

// Opens the file only to test its kind and size, because assets::pdf_text takes a path and does
// its own reading. Markdown gets the same limits inside read_utf8.
std::expected<void, core::TextError> check_source_file(const std::filesystem::path& path) {
  auto opened = platform::open_regular_file(path, platform::LinkPolicy::follow, kMaxSourceBytes);
  if (!opened) return std::unexpected(core::TextError{source_error_text(opened.error())});
  return {};
}

std::expected<std::string, core::TextError> read_utf8(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::unexpected(core::TextError{"Is a directory (os error 21)"});
  auto text = platform::read_regular_file(path, platform::LinkPolicy::follow, kMaxSourceBytes);
  if (!text) return std::unexpected(core::TextError{source_error_text(text.error())});
  if (!core::valid_utf8(*text)) return std::unexpected(core::TextError{"stream did not contain valid UTF-8"});
  return std::move(*text);
}

std::filesystem::path docs_folder() { return stores::knowledge_dir() / "docs"; }

// A failed copy is not the import's failure: the document is whole without it.
void keep_copy_of(const std::filesystem::path& source, const std::string& id) {
  std::error_code ec;
  auto docs = docs_folder();
  std::filesystem::create_directories(docs, ec);
  if (ec) return;
  // The extension is appended to the id without a separator: id "7f3a" and source "notes.md" give
  // "7f3a.md". delete_copies relies on the name starting with the id.
  std::filesystem::path target = docs / id;
  target += source.filename().extension();
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
}

}  // namespace

bool knowledge_is_supported_file(const std::filesystem::path& path) { return source_kind(path).has_value(); }

// Gives the document and each chunk an id of its own, so reading the same file twice yields two
// different documents. The chunks are moved from, and a chunk without a page leaves that field at
// its default.
core::KnowledgeDocument knowledge_new_document(std::string name, std::vector<RawChunk> chunks, std::int64_t page_count,
                                               std::string source_type, std::optional<std::string> source_path,
                                               std::optional<core::DateTime> source_modified,
                                               std::optional<std::string> folder_id) {
  core::KnowledgeDocument doc;
  doc.chunks.reserve(chunks.size());
  for (RawChunk& raw : chunks) {
    core::KnowledgeChunk c;
    c.id = core::new_uuid_string();
    c.text = std::move(raw.text);
    c.section = std::move(raw.section);
    if (raw.page) c.page = *raw.page;
    doc.chunks.push_back(std::move(c));
  }
  doc.id = core::new_uuid_string();
  doc.name = std::move(name);
  doc.addedAt = core::datetime_from_unix_ms(core::now_unix_ms());
  doc.pageCount = page_count;
  doc.sourceType = std::move(source_type);
  doc.sourcePath = std::move(source_path);
  doc.sourceModified = source_modified;
  doc.folderID = std::move(folder_id);
  return doc;
}

std::expected<core::KnowledgeDocument, core::ApiError> knowledge_read_document(const std::filesystem::path& path,
                                                                             const std::optional<std::string>& folder_id,
                                                                             bool keep_copy) {
  std::string name = stores::file_name_text(path).value_or("document");
  // Read before the content. If the file is written during the read, the stored time is then the
  // older one, and a later reconcile can see the file as changed.
  std::optional<core::DateTime> modified = file_modified(path);
  auto kind = source_kind(path);
  if (!kind) return std::unexpected(knowledge_error(ApiErrorCode::invalidArgument, "unsupported file type"));

  std::vector<RawChunk> chunks;
  std::optional<std::vector<std::string>> tags;
  if (*kind == SourceKind::pdf) {
    if (auto checked = check_source_file(path); !checked)
      return std::unexpected(knowledge_error(ApiErrorCode::io, "PDF extraction failed: " + checked.error().text));
    auto text = assets::pdf_text(path);
    if (!text) return std::unexpected(knowledge_error(ApiErrorCode::io, "PDF extraction failed: " + text.error().text));
    chunks = core::chunk_text(*text);
  } else {
    auto text = read_utf8(path);
    if (!text) return std::unexpected(knowledge_error(ApiErrorCode::io, text.error().text));
    tags = core::markdown_front_matter_tags(*text);
    chunks = core::chunk_markdown(core::markdown_sections(core::markdown_body(*text)));
  }
  // A file that opens and reads well but yields no chunks is refused, so no document without text
  // reaches the index.
  if (chunks.empty()) return std::unexpected(knowledge_error(ApiErrorCode::invalidArgument, "no extractable text"));

  std::optional<std::string> source_path;
  // The path is recorded only when no copy is kept. The folder reconciliation matches documents by
  // this text, so it has to be made the same way as there.
  if (!keep_copy) source_path = core::path_text(path);
  core::KnowledgeDocument doc =
      knowledge_new_document(std::move(name), std::move(chunks), 0, *kind == SourceKind::pdf ? "pdf" : "markdown",
                             std::move(source_path), modified, folder_id);
  if (tags && !tags->empty()) doc.tags = std::move(tags);
  // The copy is named after the document's id, so it has to wait until the document is built.
  if (keep_copy) keep_copy_of(path, doc.id);
  return doc;
}

std::expected<core::KnowledgeDocument, core::ApiError> knowledge_extract_document(
    KnowledgeBase& kb, const std::filesystem::path& path, const std::optional<std::string>& folder_id,
    bool keep_copy) {
  // Reading and chunking happen before the lock is taken, so a slow PDF does not hold up other
  // users of the index. A failed read returns here with the index untouched.
  core::KnowledgeDocument doc = TRY(knowledge_read_document(path, folder_id, keep_copy));
  {
    auto& knowledge = kb.index();
    std::lock_guard lock(knowledge.mutex);
    auto stored = knowledge_store_upsert_doc(knowledge.value, doc);
    if (!stored) return std::unexpected(knowledge_store_error(stored.error()));
  }
  kb.changed();
  return doc;
}

namespace {

// Copies are named "<id>.<ext>"; an empty id would match every copy.
void delete_copies(std::string_view id) {
  if (id.empty()) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(docs_folder(), ec);
  if (ec) return;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    if (!core::path_text(it->path().filename()).starts_with(id)) continue;
    std::error_code st;
    if (it->is_directory(st)) continue;
    // Separate error codes keep a failed test or delete from touching ec, which the loop reads as
    // a failure of the listing itself. One file that cannot be removed does not stop the rest.
    std::error_code rm;
    std::filesystem::remove(it->path(), rm);
  }
}

}  // namespace

std::expected<void, core::ApiError> knowledge_remove_document(KnowledgeBase& kb, const std::string& id) {
  std::expected<bool, stores::StoreError> removed;
  {
    auto& knowledge = kb.index();
    std::lock_guard lock(knowledge.mutex);
    removed = knowledge_store_remove_doc(knowledge.value, id);
  }
  if (!removed) return std::unexpected(knowledge_store_error(removed.error()));
  // An id that is not in the index counts as success, but nothing is deleted or announced.
  if (!*removed) return {};
  // The copies go after the index has been saved. If that save fails, the document is still listed
  // and its copy is still there.
  delete_copies(id);
  kb.changed();
  return {};
}

}  // namespace novra::knowledge
