/*
 * Turns the set of sources a plugin hands over into documents of the knowledge index. Each source
 * is rendered to one text with its links and tags, and a hash over title and text decides whether
 * the stored document can stay. knowledge_publish takes the knowledge lock twice: briefly to see
 * which sources differ, then, after chunking without it, to make the changes in one
 * KnowledgeIndexEdit and save them. The index may change between the two holds, so the second
 * compares again. Announcements follow once the lock is released.
 */
#include "novra-knowledge/knowledge_publish.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "novra-caps/cap_error.hpp"
#include "novra-core/chunker.hpp"
#include "novra-core/name_rules.hpp"
#include "novra-core/try.hpp"
#include "novra-knowledge/knowledge_base.hpp"
#include "novra-knowledge/knowledge_error.hpp"
#include "novra-knowledge/knowledge_import.hpp"
#include "novra-knowledge/knowledge_store.hpp"

namespace novra::knowledge {
namespace json = core::json;
using core::ApiErrorCode;

// id, title and text are required, while tags, links and path may be absent and then leave their
// optional empty.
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

// The hash is kept with the document as sourceHash, so changing a constant or the order of the
// bytes makes stored documents look changed, and they are chunked anew at the next publish.
std::uint64_t knowledge_content_hash(std::string_view title, std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  auto feed = [&](unsigned char byte) {
    h ^= byte;
    h *= 1099511628211ull;
  };
  for (char c : title) feed(static_cast<unsigned char>(c));
  // Marks where the title ends: without it, title "ab" with text "c" and title "a" with text "bc"
  // would feed the same bytes.
  feed(1);
  for (char c : text) feed(static_cast<unsigned char>(c));
  return h;
}

namespace {

// An empty list counts as no tags, so it gives the same text and hash as an absent one.
bool has_tags(const KnowledgeSource& s) { return s.tags && !s.tags->empty(); }

}  // namespace

// With prefix "p:", text "Hi", links "p:a" and "b" titled A and B, and tags x and y, the result is
// "Hi", a blank line, "[[A]] [[B]]", then the tag mark and "x,y". Since titles of linked sources
// are part of the text, renaming one source also changes the hash of those that link to it.
std::string knowledge_published_text(const KnowledgeSource& source, std::string_view key_prefix,
                                     const KnowledgeTitles& titles) {
  std::string body = source.text;
  std::vector<std::string_view> link_titles;
  if (source.links)
    for (const std::string& link : *source.links) {
      std::string_view id = link;
      if (id.starts_with(key_prefix)) id.remove_prefix(key_prefix.size());
      // A link to an id outside this set is dropped without an error.
      if (auto it = titles.find(id); it != titles.end()) link_titles.push_back(it->second);
    }
  if (!link_titles.empty()) {
    // With an empty body the links start the text, with no blank line before them.
    if (!body.empty()) body += "\n\n";
    for (std::size_t i = 0; i < link_titles.size(); ++i) {
      if (i > 0) body += ' ';
      body += "[[";
      body += link_titles[i];
      body += "]]";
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
  for (const core::KnowledgeDocument& d : knowledge.value.documents())
    if (d.sourceKey) keys.push_back(*d.sourceKey);
  // The keys are copies, so the caller may use them after the lock is gone.
  return keys;
}

void knowledge_remove_published(KnowledgeBase& kb, const std::vector<std::string>& keys) {
  if (keys.empty()) return;
  auto& knowledge = kb.index();
  std::lock_guard lock(knowledge.mutex);
  KnowledgeIndexEdit edit(knowledge.value);
  for (const std::string& key : keys) edit.remove_by_key(key);
  (void)edit.commit();
}

namespace {

// One source as it is to be stored: its key, rendered text and hash, and,
// once chunked, the document (none when the text gives no chunk).
struct Rendered {
  std::string key;
  std::string text;
  std::uint64_t hash = 0;
  // Tells "chunked, but no chunk came out" from "not chunked yet"; both have an empty document.
  bool built = false;
  std::optional<core::KnowledgeDocument> document;
};

// A stored document without chunks counts as changed even when its hash matches, and so does a
// missing one.
bool unchanged(const core::KnowledgeDocument* stored, std::uint64_t hash) {
  return stored && stored->sourceHash == hash && !stored->chunks.empty();
}

void build(Rendered& r, const KnowledgeSource& s) {
  // Set before the early return, so a text that gives no chunk is not chunked a second time under
  // the lock.
  r.built = true;
  std::vector<RawChunk> chunks = core::chunk_text(r.text);
  if (chunks.empty()) return;
  // The document gets a newly drawn id, so a source whose content changed does not keep its former
  // document id.
  core::KnowledgeDocument doc =
      knowledge_new_document(s.title, std::move(chunks), 0, "markdown", std::nullopt, std::nullopt, std::nullopt);
  if (has_tags(s)) doc.tags = s.tags;
  doc.sourceKey = r.key;
  doc.sourceHash = r.hash;
  r.document = std::move(doc);
}

}  // namespace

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

  // The colon keeps plugins apart: "ab:" is no prefix of "abc:x", so publishing for "ab" leaves
  // the documents of "abc" alone.
  const std::string prefix = plugin_id + ":";
  KnowledgeTitles titles;
  titles.reserve(docs.size());
  // The titles of the whole set are gathered before any text is rendered, because a source may
  // link to one that comes later in the list.
  for (const KnowledgeSource& s : docs) titles.insert_or_assign(s.id, s.title);

  std::vector<Rendered> rendered(docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    rendered[i].key = prefix + docs[i].id;
    rendered[i].text = knowledge_published_text(docs[i], prefix, titles);
    rendered[i].hash = knowledge_content_hash(docs[i].title, rendered[i].text);
  }

  // Which sources need chunking, as the index stands now; the chunking runs
  // without the lock.
  auto& knowledge = kb.index();
  std::vector<bool> to_build(docs.size(), false);
  {
    std::lock_guard lock(knowledge.mutex);
    // The pointer from find_by_key is used only within this hold of the lock; what outlives it is
    // a plain flag per source.
    for (std::size_t i = 0; i < docs.size(); ++i)
      to_build[i] = !unchanged(knowledge.value.find_by_key(rendered[i].key), rendered[i].hash);
  }
  for (std::size_t i = 0; i < docs.size(); ++i)
    if (to_build[i]) build(rendered[i], docs[i]);

  // Every change on the side, against the index as it is then, and one save.
  std::size_t stored = 0;
  {
    std::lock_guard lock(knowledge.mutex);
    KnowledgeIndexEdit edit(knowledge.value);
    // The keys are views into `rendered`, which must not be resized, nor its keys moved, while
    // this map is in use.
    std::unordered_map<std::string_view, bool, TextHash, std::equal_to<>> new_keys;
    new_keys.reserve(rendered.size());
    for (const Rendered& r : rendered) new_keys.emplace(r.key, true);
    std::vector<std::string> stale;
    // Keys of this plugin that are not in the new set are stale; with an empty `docs`, that is
    // each document it has published.
    for (const core::KnowledgeDocument& d : knowledge.value.documents())
      if (d.sourceKey && d.sourceKey->starts_with(prefix) && !new_keys.contains(*d.sourceKey)) stale.push_back(*d.sourceKey);
    for (const std::string& key : stale) edit.remove_by_key(key);

    for (std::size_t i = 0; i < docs.size(); ++i) {
      Rendered& r = rendered[i];
      // Asks the edit, not the index, so it sees what earlier rounds of this loop did. If a key
      // occurs twice with different content, the later source finds the earlier one's document
      // here and replaces it.
      if (unchanged(edit.find_by_key(r.key), r.hash)) continue;
      // Changed since the first look: chunked now, under the lock.
      if (!r.built) build(r, docs[i]);
      // Comes before the check for a document, so a source whose text no longer gives a chunk
      // loses its old one. When nothing is stored either, the edit stays unchanged and causes no
      // save.
      edit.remove_by_key(r.key);
      if (!r.document) continue;
      // Each source is stored once at most: a later one with the same key
      // and content finds this one unchanged, another has its own document.
      edit.upsert(std::move(*r.document));
      r.document.reset();
      ++stored;
    }
    auto saved = edit.commit();
    if (!saved) return std::unexpected(knowledge_store_error(saved.error()));
  }
  // One call per stored document and one more for the set: three stored give four calls, and a
  // publish that changed nothing still gives one.
  for (std::size_t i = 0; i < stored; ++i) kb.changed();
  kb.changed();
  return {};
}

}  // namespace novra::knowledge
