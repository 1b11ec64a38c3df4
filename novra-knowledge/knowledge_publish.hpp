#pragma once
// Documents that chips publish into the knowledge index. A chip hands over
// its whole current set every time; each source is stored under the key
// "<chip id>:<source id>" with the FNV-1a hash of its rendered content, so
// unchanged sources cost one hash and one lookup.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/api_error.hpp"
#include "novra-core/json_read.hpp"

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
std::string knowledge_published_text(const KnowledgeSource& source, std::string_view key_prefix,
                                     const std::vector<std::pair<std::string, std::string>>& titles);

[[nodiscard]] std::expected<void, core::ApiError> knowledge_publish(KnowledgeBase& kb, const std::string& plugin_id,
                                                      const std::vector<KnowledgeSource>& docs);

// Every stored source key, in stored order, duplicates kept.
std::vector<std::string> knowledge_list_published_keys(KnowledgeBase& kb);
// Under one hold of the knowledge lock; write failures dropped; announces nothing.
void knowledge_remove_published(KnowledgeBase& kb, const std::vector<std::string>& keys);

}  // namespace novra::knowledge
