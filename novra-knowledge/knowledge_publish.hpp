#pragma once
// Documents that chips publish into the knowledge index. A chip hands over
// its whole current set every time; each source is stored under the key
// "<chip id>:<source id>" with the FNV-1a hash of its rendered content, so
// unchanged sources cost one hash and one lookup, and a whole set is stored
// in one save of the index.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "novra-core/api_error.hpp"
#include "novra-core/json_read.hpp"
#include "novra-knowledge/knowledge_store.hpp"

namespace novra::knowledge {

class KnowledgeBase;

struct KnowledgeSource {
  std::string id;
  std::string title;
  std::string text;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<std::string>> links;  // source ids, or full keys of this chip
  std::optional<std::string> path;                // accepted, not used
};

[[nodiscard]] core::json::Result<KnowledgeSource> read_knowledge_source(core::json::ValueRef v);
[[nodiscard]] core::json::Result<std::vector<KnowledgeSource>> read_knowledge_sources(core::json::ValueRef v);

// 64-bit FNV-1a of the title, one byte 0x01, then the published text.
std::uint64_t knowledge_content_hash(std::string_view title, std::string_view text);

// The text that is chunked and hashed: the body, the resolved links as
// "[[title]]" after a blank line, and "\x01tags:a,b" when there are tags.
// Titles by source id: the later of two sources with one id wins.
using KnowledgeTitles = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
std::string knowledge_published_text(const KnowledgeSource& source, std::string_view key_prefix,
                                     const KnowledgeTitles& titles);

// The chip's whole set in one change of the index: one save of index.json
// when anything changed, none when nothing did. A failed save answers io
// with the store's text and leaves the index as it was.
[[nodiscard]] std::expected<void, core::ApiError> knowledge_publish(KnowledgeBase& kb, const std::string& plugin_id,
                                                      const std::vector<KnowledgeSource>& docs);

// Every stored source key, in stored order, duplicates kept.
std::vector<std::string> knowledge_list_published_keys(KnowledgeBase& kb);
// Under one hold of the knowledge lock, in one save; a write failure is
// dropped (and nothing removed); announces nothing.
void knowledge_remove_published(KnowledgeBase& kb, const std::vector<std::string>& keys);

}  // namespace novra::knowledge
