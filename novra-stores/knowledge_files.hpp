#pragma once
// The knowledge index "index.json" and the watched-folder list
// "folders.json", both top-level arrays in the knowledge folder.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"
#include "novra-core/knowledge_records.hpp"
#include "novra-stores/store_error.hpp"

namespace novra::stores {

// Date-times are written in the one UTC layout "YYYY-MM-DDTHH:MM:SSZ" (any
// fraction dropped) and read in every RFC 3339 form, a fraction kept and an
// offset applied so that the value is UTC. Other text makes the document
// unreadable: "invalid ISO-8601 date <text>: <reason>".
[[nodiscard]] core::json::Result<core::DateTime> read_timestamp(core::json::ValueRef v);
[[nodiscard]] core::json::Result<std::optional<core::DateTime>> read_timestamp_opt(core::json::ValueRef v);
void write_timestamp(core::json::Writer& w, const core::DateTime& value);

[[nodiscard]] core::json::Result<core::KnowledgeChunk> read_knowledge_chunk(core::json::ValueRef v);
[[nodiscard]] core::json::Result<core::KnowledgeDocument> read_knowledge_document(core::json::ValueRef v);
[[nodiscard]] core::json::Result<core::WatchedFolder> read_watched_folder(core::json::ValueRef v);
[[nodiscard]] core::json::Result<std::vector<core::KnowledgeDocument>> read_knowledge_index(core::json::ValueRef v);
[[nodiscard]] core::json::Result<std::vector<core::WatchedFolder>> read_watched_folders(core::json::ValueRef v);

[[nodiscard]] std::expected<void, StoreError> knowledge_save_index(const std::vector<core::KnowledgeDocument>& docs,
                                                     const std::filesystem::path& path);
// One document's text as it stands in index.json (an element of its array),
// and index.json written from such texts, in their order: the same bytes as
// knowledge_save_index writes, for a writer that keeps the texts of the
// documents that did not change.
[[nodiscard]] std::expected<std::string, StoreError> knowledge_index_element(const core::KnowledgeDocument& doc);
[[nodiscard]] std::expected<void, StoreError> knowledge_save_index_elements(const std::vector<std::string_view>& elements,
                                                                            const std::filesystem::path& path);
[[nodiscard]] std::expected<void, StoreError> knowledge_save_folders(const std::vector<core::WatchedFolder>& folders,
                                                       const std::filesystem::path& path);

}  // namespace novra::stores

namespace novra::core {
// Record writers, found by argument-dependent lookup.
void write_json(json::Writer& w, const KnowledgeChunk& c);
void write_json(json::Writer& w, const KnowledgeDocument& d);
void write_json(json::Writer& w, const WatchedFolder& f);
}  // namespace novra::core
