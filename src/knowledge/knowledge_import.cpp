/*
 * Turns a PDF or Markdown file into a stored knowledge document and announces the change. The
 * extension picks the reader, the text is cut into chunks, and a document with fresh ids is built
 * from them. It is stored under the knowledge mutex; only after that lock is released is the
 * revision raised and the event sent. Each failure before that point returns an error and sends no
 * event.
 */
#include "src/knowledge/knowledge_import.hpp"

#include <mutex>

#include "novra-core/ids.hpp"
#include "novra-core/text.hpp"
#include "novra-core/unicode_text.hpp"
#include "novra-core/text_error.hpp"
#include "novra-stores/document.hpp"
#include "novra-stores/paths.hpp"
#include "platform/regular_file.hpp"
#include "src/app/app_state.hpp"
#include "novra-assets/document_text.hpp"
#include "src/app/engine_event.hpp"
#include "src/knowledge/file_times.hpp"
#include "src/knowledge/knowledge_store.hpp"
#include "src/app/path_text.hpp"

namespace novra::app::knowledge {
namespace {

using core::ApiErrorCode;

enum class SourceKind { pdf, markdown };

// Goes by the extension alone, in any case: "Notes.MD" gives ".MD", then "md", so Markdown.
// "Notes." has the extension ".", which is shorter than two characters, and so has no kind.
std::optional<SourceKind> source_kind(const std::filesystem::path& path) {
  std::string ext = path.filename().extension().string();
  // Must come before the lower-casing, which is given only valid UTF-8.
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

// Prefers the detail, which is worded to follow "the file"; without one the system's message is
// used.
std::string source_error_text(const platform::FileError& error) {
  return error.detail.empty() ? error.error.message() : "the file " + error.detail;
}

// Opens the file only to apply the limits above and reads nothing from it. The PDF reader is given
// the path, not this handle.
std::expected<void, core::TextError> check_source_file(const std::filesystem::path& path) {
  auto opened = platform::open_regular_file(path, platform::LinkPolicy::follow, kMaxSourceBytes);
  if (!opened) return std::unexpected(core::TextError{source_error_text(opened.error())});
  return {};
}

std::expected<std::string, core::TextError> read_utf8(const std::filesystem::path& path) {
  std::error_code ec;
  // Asked first so that a directory gets its own message and not the general one for files that
  // aren't regular.
  if (std::filesystem::is_directory(path, ec)) return std::unexpected(core::TextError{"Is a directory (os error 21)"});
  auto text = platform::read_regular_file(path, platform::LinkPolicy::follow, kMaxSourceBytes);
  if (!text) return std::unexpected(core::TextError{source_error_text(text.error())});
  // Text in another encoding is refused as a whole; no bytes are replaced or dropped.
  if (!core::valid_utf8(*text)) return std::unexpected(core::TextError{"stream did not contain valid UTF-8"});
  return std::move(*text);
}

core::ApiError unset(std::string message, ApiErrorCode code) { return core::ApiError{code, std::move(message), std::nullopt}; }

// A failed copy is not the import's failure: the document is whole without it.
void keep_copy_of(const std::filesystem::path& source, const std::string& id) {
  std::error_code ec;
  auto docs = stores::knowledge_dir() / "docs";
  std::filesystem::create_directories(docs, ec);
  if (ec) return;
  // The copy is named by the document's id, so two sources called "notes.md" don't overwrite each
  // other. The extension is appended to that name with its case kept: "Notes.MD" becomes the id
  // followed by ".MD".
  std::filesystem::path target = docs / id;
  target += source.filename().extension();
  // The error code is passed so that a failed copy doesn't throw, and it is then ignored.
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
}

}  // namespace

// Uses the same test as the extraction, so a file accepted here isn't refused there for its type.
bool knowledge_is_supported_file(const std::filesystem::path& path) { return source_kind(path).has_value(); }

// Only builds the document in memory; storing it is up to the caller. Document and chunks get new
// ids on every call, so building from the same file twice gives two different documents.
core::KnowledgeDocument knowledge_new_document(std::string name, std::vector<RawChunk> chunks, std::int64_t page_count,
                                               std::string source_type, std::optional<std::string> source_path,
                                               std::optional<core::DateTime> source_modified,
                                               std::optional<std::string> folder_id) {
  core::KnowledgeDocument doc;
  doc.chunks.reserve(chunks.size());
  // Taken by reference and not const, so that the texts are moved out of the chunks and not
  // copied.
  for (RawChunk& raw : chunks) {
    core::KnowledgeChunk c;
    c.id = core::new_uuid_string();
    c.text = std::move(raw.text);
    c.section = std::move(raw.section);
    // A chunk without a page keeps the field's default.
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

void knowledge_emit_changed(const AppHandle& app) {
  auto state = app.state ? app.state->get<AppState>() : nullptr;
  if (!state) return;
  // The counter gives back its old value, hence the added one: at 4 it becomes 5 and the event
  // says 5. It rises even when there is nowhere to send the event.
  std::uint64_t revision = state->shared->knowledge_revision.fetch_add(1) + 1;
  if (app.events) emit_engine_event(*app.events, event::StoreChanged{StoreName::knowledge, revision});
}

std::expected<core::KnowledgeDocument, core::ApiError> knowledge_extract_document(
    const AppHandle& app, const std::filesystem::path& path, const std::optional<std::string>& folder_id,
    bool keep_copy) {
  std::string name = stores::file_name_text(path).value_or("document");
  // Read before the content, so if the file changes during the import, the recorded time is not
  // newer than the text.
  std::optional<core::DateTime> modified = file_modified(path);
  auto kind = source_kind(path);
  if (!kind) return std::unexpected(unset("unsupported file type", ApiErrorCode::invalidArgument));

  std::vector<RawChunk> chunks;
  std::optional<std::vector<std::string>> tags;
  if (*kind == SourceKind::pdf) {
    // Has to precede the PDF reader, which would otherwise open a FIFO or an oversized file by its
    // path.
    if (auto checked = check_source_file(path); !checked)
      return std::unexpected(unset("PDF extraction failed: " + checked.error().text, ApiErrorCode::io));
    auto text = assets::pdf_text(path);
    if (!text) return std::unexpected(unset("PDF extraction failed: " + text.error().text, ApiErrorCode::io));
    chunks = core::chunk_text(*text);
  } else {
    auto text = read_utf8(path);
    if (!text) return std::unexpected(unset(text.error().text, ApiErrorCode::io));
    // Tags come from the front matter of the full text, while the chunks are made from the body
    // without it, so tags don't turn up as searchable text.
    tags = core::markdown_front_matter_tags(*text);
    chunks = core::chunk_markdown(core::markdown_sections(core::markdown_body(*text)));
  }
  // A file that gives no chunks is refused here, before a copy is made or anything is stored.
  if (chunks.empty()) return std::unexpected(unset("no extractable text", ApiErrorCode::invalidArgument));

  std::optional<std::string> source_path;
  // The path is recorded only when no copy is kept. With a copy, the document has no source path.
  if (!keep_copy) source_path = path_text(path);
  core::KnowledgeDocument doc =
      knowledge_new_document(std::move(name), std::move(chunks), 0, *kind == SourceKind::pdf ? "pdf" : "markdown",
                             std::move(source_path), modified, folder_id);
  // An empty tag list is left out, so the field is either unset or holds at least one tag.
  if (tags && !tags->empty()) doc.tags = std::move(tags);
  // Needs the document's id for the file name, so it can't come before the document is built.
  if (keep_copy) keep_copy_of(path, doc.id);

  auto state = app.state ? app.state->get<AppState>() : nullptr;
  if (!state) return std::unexpected(core::api_error_internal("AppState is not registered"));
  {
    // The lock covers both the change to the index and its saving. If saving fails, the return
    // skips the event below.
    auto& knowledge = state->shared->knowledge;
    std::lock_guard lock(knowledge.mutex);
    auto stored = knowledge_store_upsert_doc(knowledge.value, doc);
    if (!stored) return std::unexpected(unset(stores::store_error_display(stored.error()), ApiErrorCode::io));
  }
  // Outside the block above, so the mutex is free again when pages hear of the change and ask for
  // the list.
  knowledge_emit_changed(app);
  return doc;
}

}  // namespace novra::app::knowledge
