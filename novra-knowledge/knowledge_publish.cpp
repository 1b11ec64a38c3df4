#include "novra-knowledge/knowledge_publish.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "novra-caps/cap_error.hpp"
#include "novra-core/chunker.hpp"
#include "novra-core/name_rules.hpp"
#include "novra-core/try.hpp"
#include "novra-knowledge/knowledge_base.hpp"
#include "novra-knowledge/knowledge_import.hpp"
#include "novra-knowledge/knowledge_store.hpp"

namespace novra::knowledge {
namespace json = core::json;
using core::ApiErrorCode;

json::Result<KnowledgeSource> read_knowledge_source(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"id", "title", "text", "tags", "links", "path"};
  auto r = TRY(json::Record::open(v, "KnowledgeSource", kFields));
  KnowledgeSource s;
  s.id = TRY(r.required<std::string>("id"));
  s.title = TRY(r.required<std::string>("title"));
  s.text = TRY(r.required<std::string>("text"));
  s.tags = TRY(r.optional<std::vector<std::string>>("tags"));
  s.links = TRY(r.optional<std::vector<std::string>>("links"));
  s.path = TRY(r.optional<std::string>("path"));
  return s;
}

json::Result<std::vector<KnowledgeSource>> read_knowledge_sources(json::ValueRef v) {
  return json::read_list(v, read_knowledge_source);
}

std::uint64_t knowledge_content_hash(std::string_view title, std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  auto feed = [&](unsigned char byte) {
    h ^= byte;
    h *= 1099511628211ull;
  };
  for (char c : title) feed(static_cast<unsigned char>(c));
  feed(1);
  for (char c : text) feed(static_cast<unsigned char>(c));
  return h;
}

namespace {

const std::string* title_of(const std::vector<std::pair<std::string, std::string>>& titles, std::string_view id) {
  for (const auto& [k, title] : titles)
    if (k == id) return &title;
  return nullptr;
}

bool has_tags(const KnowledgeSource& s) { return s.tags && !s.tags->empty(); }

}  // namespace

std::string knowledge_published_text(const KnowledgeSource& source, std::string_view key_prefix,
                                     const std::vector<std::pair<std::string, std::string>>& titles) {
  std::string body = source.text;
  std::vector<std::string> link_texts;
  for (const std::string& link : source.links.value_or(std::vector<std::string>{})) {
    std::string_view id = link;
    if (id.starts_with(key_prefix)) id.remove_prefix(key_prefix.size());
    if (const std::string* title = title_of(titles, id)) link_texts.push_back("[[" + *title + "]]");
  }
  if (!link_texts.empty()) {
    if (!body.empty()) body += "\n\n";
    for (std::size_t i = 0; i < link_texts.size(); ++i) {
      if (i > 0) body += ' ';
      body += link_texts[i];
    }
  }
  if (!has_tags(source)) return body;
  body += "\x01tags:";
  for (std::size_t i = 0; i < source.tags->size(); ++i) {
    if (i > 0) body += ',';
    body += (*source.tags)[i];
  }
  return body;
}

std::vector<std::string> knowledge_list_published_keys(KnowledgeBase& kb) {
  std::vector<std::string> keys;
  auto& knowledge = kb.index();
  std::lock_guard lock(knowledge.mutex);
  for (const core::KnowledgeDocument& d : knowledge.value.documents)
    if (d.sourceKey) keys.push_back(*d.sourceKey);
  return keys;
}

void knowledge_remove_published(KnowledgeBase& kb, const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  auto& knowledge = kb.index();
  std::lock_guard lock(knowledge.mutex);
  for (const std::string& key : keys) (void)knowledge_store_remove_by_key(knowledge.value, key);
}

std::expected<void, core::ApiError> knowledge_publish(KnowledgeBase& kb, const std::string& plugin_id,
                                                      const std::vector<KnowledgeSource>& docs) {
  auto grants = kb.chip_grants(plugin_id);
  if (!grants)
    return std::unexpected(core::api_error_invalid_argument("plugin '" + plugin_id + "' is not installed / not compatible"));
  if (!grants->contains("knowledge:doc"))
    return std::unexpected(core::api_error_permission_denied(
        "plugin '" + plugin_id + "' did not declare the knowledge:doc capability"));
  if (!core::valid_name_segment(plugin_id))
    return std::unexpected(core::api_error_invalid_argument(
        novra::caps::fmt_cap_error(novra::caps::CapError::denied("invalid plugin id " + plugin_id)), std::nullopt));

  const std::string prefix = plugin_id + ":";
  std::set<std::string, std::less<>> new_keys;
  for (const KnowledgeSource& s : docs) new_keys.insert(prefix + s.id);

  std::vector<std::string> stale;
  for (std::string& key : knowledge_list_published_keys(kb))
    if (key.starts_with(prefix) && !new_keys.contains(key)) stale.push_back(std::move(key));
  knowledge_remove_published(kb, stale);

  // Later sources with the same id win.
  std::vector<std::pair<std::string, std::string>> titles;
  for (const KnowledgeSource& s : docs) {
    auto it = std::ranges::find(titles, s.id, &std::pair<std::string, std::string>::first);
    if (it != titles.end())
      it->second = s.title;
    else
      titles.emplace_back(s.id, s.title);
  }

  auto& knowledge = kb.index();
  for (const KnowledgeSource& s : docs) {
    const std::string key = prefix + s.id;
    const std::string text = knowledge_published_text(s, prefix, titles);
    const std::uint64_t hash = knowledge_content_hash(s.title, text);
    {
      std::lock_guard lock(knowledge.mutex);
      auto& list = knowledge.value.documents;
      auto it = std::ranges::find_if(list, [&](const core::KnowledgeDocument& d) { return d.sourceKey == key; });
      if (it != list.end() && it->sourceHash == hash && !it->chunks.empty()) continue;
    }
    std::vector<RawChunk> chunks = core::chunk_text(text);
    if (chunks.empty()) {
      std::lock_guard lock(knowledge.mutex);
      (void)knowledge_store_remove_by_key(knowledge.value, key);
      continue;
    }
    core::KnowledgeDocument doc =
        knowledge_new_document(s.title, std::move(chunks), 0, "markdown", std::nullopt, std::nullopt, std::nullopt);
    if (has_tags(s)) doc.tags = s.tags;
    doc.sourceKey = key;
    doc.sourceHash = hash;
    {
      std::lock_guard lock(knowledge.mutex);
      (void)knowledge_store_remove_by_key(knowledge.value, key);
      (void)knowledge_store_upsert_doc(knowledge.value, std::move(doc));
    }
    kb.changed();
  }
  kb.changed();
  return {};
}

}  // namespace novra::knowledge
