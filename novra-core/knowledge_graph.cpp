/*
 * Turns documents into a node and edge graph, and graphs and document summaries into JSON.
 * knowledge_build_graph cuts the input to the limit, makes one file node per document and then
 * runs one mode function, which adds edges and, for tags and links, extra nodes. A node's id is
 * its index in graph.nodes, and file nodes come first, so a document index doubles as a node id;
 * new nodes must therefore be appended, never inserted or reordered. Names, tags and paths are
 * compared through lower-cased keys, and GraphEdgeList drops self-links and repeated pairs, so the
 * modes add edges without checking for them.
 */
#include "novra-core/knowledge_graph.hpp"

#include "novra-core/json_write.hpp"
#include "novra-core/unicode_text.hpp"

#include <charconv>
#include <map>
#include <span>
#include <unordered_map>

#include <fmt/format.h>
#include <utf8proc.h>

#include "novra-core/text.hpp"

namespace novra::core {

namespace {

// Decodes the scalar value at `at`; bytes that are not UTF-8 count as one
// byte each and as no letter.
char32_t decode_at(std::string_view s, std::size_t at, std::size_t& len) {
  utf8proc_int32_t cp = -1;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + at),
                                  static_cast<utf8proc_ssize_t>(s.size() - at), &cp);
  if (n <= 0 || cp < 0) {
    len = 1;
    return 0xFFFD;
  }
  len = static_cast<std::size_t>(n);
  return static_cast<char32_t>(cp);
}

// Lower-cases code point by code point (no final-sigma rule), leaving bytes
// that are not UTF-8 as they are.
std::string codepoint_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    const char32_t cp = decode_at(s, i, len);
    // The length tells a failed decode from a real U+FFFD in the text, which takes 3 bytes and
    // goes through the other branch.
    if (cp == 0xFFFD && len == 1) {
      out += s[i];  // not UTF-8: kept as it is
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
    }
    i += len;
  }
  return out;
}

bool has_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    const char32_t cp = decode_at(s, i, len);
    // A character counts as white space when trimming a string made of it alone leaves nothing,
    // which keeps this test in step with unicode_trim.
    const std::string one(s.substr(i, len));
    if (cp != 0xFFFD && unicode_trim(one).empty()) return true;
    i += len;
  }
  return false;
}

// Counts code points, not bytes; a byte that does not decode counts as one, so the loop always
// advances.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    std::size_t len = 0;
    decode_at(s, i, len);
    i += len;
  }
  return n;
}

std::string slashes_forward(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string joined_chunk_text(const KnowledgeDocument& doc) {
  std::string text;
  for (std::size_t i = 0; i < doc.chunks.size(); ++i) {
    if (i > 0) text += '\n';
    text += doc.chunks[i].text;
  }
  return text;
}

// The source key wins over the path. A path gives the directory just above the file: "a/b/c.md"
// gives "b", while "c.md" and "/c.md" have no named parent and give "imported".
std::string folder_name_of(const KnowledgeDocument& doc) {
  if (doc.sourceKey) {
    const std::string_view key = *doc.sourceKey;
    // Without a colon, find returns npos and the whole key is taken as the prefix.
    const std::string prefix(key.substr(0, key.find(':')));
    if (prefix == "note" || prefix == "notes") return "notes";
    if (prefix == "todo" || prefix == "todos") return "todos";
    if (prefix == "meeting" || prefix == "meetings") return "meetings";
    return prefix;
  }
  if (doc.sourcePath) {
    const std::string path = slashes_forward(*doc.sourcePath);
    const std::size_t last = path.rfind('/');
    if (last != std::string::npos && last > 0) {
      const std::size_t before = path.rfind('/', last - 1);
      const std::size_t start = before == std::string::npos ? 0 : before + 1;
      // An empty parent segment, as in "a//c.md", has last == start and falls through to
      // "imported".
      if (last > start) return path.substr(start, last - start);
    }
    return "imported";
  }
  return "imported";
}

std::optional<std::string> path_of(const KnowledgeDocument& doc) {
  if (doc.sourcePath) return doc.sourcePath;
  if (!doc.sourceKey) return std::nullopt;
  const std::string_view key = *doc.sourceKey;
  const std::size_t colon = key.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = key.substr(0, colon);
  const std::string_view rest = key.substr(colon + 1);
  return fmt::format("novra://{}/{}", prefix, rest);
}

GraphNode file_node(const KnowledgeDocument& doc, std::uint32_t id) {
  GraphNode node;
  node.id = id;
  node.kind = "file";
  std::tie(node.name, node.ext) = split_stem_ext(doc.name);
  node.folderName = folder_name_of(doc);
  node.colorKey = node.folderName;
  // Notes are coloured by their first tag, or by their own name when they have none, instead of
  // sharing one folder colour. This needs node.name, so it must follow the stem split.
  if (doc.sourceKey && doc.sourceKey->starts_with("note:")) {
    node.colorKey = doc.tags && !doc.tags->empty() ? "tag:" + doc.tags->front() : "note:" + node.name;
  }
  if (doc.tags) node.tags = *doc.tags;
  // Seeded from the full name with its extension, so the position survives a change of document
  // order, and documents of equal name start at the same point.
  std::tie(node.x, node.y) = graph_seed_position(doc.name);
  node.path = path_of(doc);
  return node;
}

GraphNode extra_node(std::uint32_t id, std::string kind, std::string name, std::string folder, std::string color,
                     std::string_view seed) {
  GraphNode node;
  node.id = id;
  node.kind = std::move(kind);
  node.name = std::move(name);
  node.folderName = std::move(folder);
  node.colorKey = std::move(color);
  std::tie(node.x, node.y) = graph_seed_position(seed);
  return node;
}

// Joins each document to one node per distinct tag. Tags that differ just in case or outer white
// space share a node, labelled with the spelling met first.
void add_tags_mode(std::span<const KnowledgeDocument> docs, KnowledgeGraph& graph, GraphEdgeList& edges) {
  std::unordered_map<std::string, std::uint32_t> tag_nodes;
  for (std::size_t d = 0; d < docs.size(); ++d) {
    if (!docs[d].tags) continue;
    for (const std::string& tag : *docs[d].tags) {
      const std::string key = codepoint_lower(unicode_trim(tag));
      if (key.empty()) continue;
      // The size before the push is the index the new node will get, so the push must follow
      // directly whenever the entry is fresh.
      auto [it, fresh] = tag_nodes.try_emplace(key, static_cast<std::uint32_t>(graph.nodes.size()));
      if (fresh) graph.nodes.push_back(extra_node(it->second, "tag", "#" + tag, "tag", "tag:" + key, key));
      edges.add(static_cast<std::uint32_t>(d), it->second, false);
    }
  }
}

void add_folders_mode(KnowledgeGraph& graph, GraphEdgeList& edges, std::vector<std::string>& messages) {
  std::map<std::string, std::vector<std::uint32_t>> groups;  // byte order of the folder name
  for (const auto& node : graph.nodes)
    if (!node.folderName.empty()) groups[node.folderName].push_back(node.id);
  std::size_t rings = 0;
  for (const auto& [folder, members] : groups) {
    const std::size_t n = members.size();
    if (n < 2) continue;
    // Up to 6 members are joined pairwise, at most 15 edges. A ring takes n edges instead: 7
    // members need 7, where all pairs would need 21.
    if (n <= 6) {
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) edges.add(members[i], members[j], false);
      continue;
    }
    ++rings;
    // The modulo joins the last member back to the first and closes the ring.
    for (std::size_t k = 0; k < n; ++k) edges.add(members[k], members[(k + 1) % n], false);
  }
  if (rings > 0) messages.push_back(fmt::format("{} large folder{} shown as a ring.", rings, rings == 1 ? "" : "s"));
}

// An occurrence counts when neither neighbour is a letter or a digit.
bool mentions(std::string_view text, std::string_view key) {
  // Both arguments must be lower-cased already, and key must not be empty. For "plan" in "planet
  // plan", the hit at 0 is followed by "e" and rejected; the search resumes at 1 and accepts the
  // hit at 7.
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(key, from);
    if (at == std::string_view::npos) return false;
    bool bounded = true;
    if (at > 0) {
      // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so that a preceding
      // letter such as "é" is decoded whole and not taken for a non-letter.
      std::size_t start = at - 1;
      while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
      std::size_t len = 0;
      if (unicode_is_alphanumeric(decode_at(text, start, len))) bounded = false;
    }
    if (bounded && at + key.size() < text.size()) {
      std::size_t len = 0;
      if (unicode_is_alphanumeric(decode_at(text, at + key.size(), len))) bounded = false;
    }
    if (bounded) return true;
    // Moves on by one byte and not by the key's length, so an overlapping occurrence is still
    // found.
    from = at + 1;
  }
}

// Compares the text of each document with the names of the others. If two documents mention each
// other, the one with the lower index is scanned first and its direction is kept.
void add_mentions_mode(std::span<const KnowledgeDocument> docs, GraphEdgeList& edges) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  for (std::size_t i = 0; i < docs.size(); ++i)
    if (auto key = mention_key(i, docs[i].name)) keys.push_back(std::move(*key));
  for (std::size_t a = 0; a < docs.size(); ++a) {
    const std::string text = codepoint_lower(joined_chunk_text(docs[a]));
    if (text.empty()) continue;
    for (const auto& [key, b] : keys) {
      if (b == a) continue;
      if (mentions(text, key)) edges.add(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), true);
    }
  }
}

// Collects the [[wiki]] targets first, then the Markdown ones, repeats included. A missing closing
// mark ends just that pass.
std::vector<std::string> link_targets(std::string_view text) {
  std::vector<std::string> targets;
  for (std::size_t from = 0;;) {
    const std::size_t open = text.find("[[", from);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find("]]", open + 2);
    if (close == std::string_view::npos) break;
    std::string_view inner = text.substr(open + 2, close - open - 2);
    // Cuts off an alias or heading: "Plan#Goals|the plan" gives "Plan". With neither mark, npos
    // keeps the whole text.
    inner = inner.substr(0, inner.find_first_of("|#"));
    inner = unicode_trim(inner);
    if (!inner.empty()) targets.emplace_back(inner);
    from = close + 2;
  }
  for (std::size_t from = 0;;) {
    const std::size_t open = text.find("](", from);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find(')', open + 2);
    if (close == std::string_view::npos) break;
    std::string_view inner = unicode_trim(text.substr(open + 2, close - open - 2));
    // Must be set before the checks below, since their continue would otherwise find the same link
    // again without end.
    from = close + 1;
    if (inner.empty() || has_white_space(inner) || inner.starts_with('#')) continue;
    const std::string lower = codepoint_lower(inner);
    if (lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:")) continue;
    // Drops the fragment, so "notes.md#top" gives "notes.md"; a bare "#top" was skipped above
    // because it stays within its own document.
    inner = unicode_trim(inner.substr(0, inner.find('#')));
    if (!inner.empty()) targets.emplace_back(inner);
  }
  return targets;
}

// Resolves each target by path if it looks like one, then by file name, and at last to a "ghost"
// node shared by all links to that unresolved name, whatever their case.
void add_links_mode(std::span<const KnowledgeDocument> docs, KnowledgeGraph& graph, GraphEdgeList& edges) {
  std::unordered_map<std::string, std::uint32_t> by_name, by_path, ghosts;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    // Assignment overwrites, so among documents with the same stem the last one is the link
    // target; by_path works alike.
    by_name[codepoint_lower(split_stem_ext(docs[i].name).first)] = static_cast<std::uint32_t>(i);
    if (docs[i].sourcePath) by_path[link_path_key(*docs[i].sourcePath)] = static_cast<std::uint32_t>(i);
  }
  for (std::size_t d = 0; d < docs.size(); ++d) {
    const auto from = static_cast<std::uint32_t>(d);
    std::optional<std::string> dir;
    if (docs[d].sourcePath) {
      const std::string path = slashes_forward(*docs[d].sourcePath);
      const std::size_t last = path.rfind('/');
      if (last != std::string::npos) dir = path.substr(0, last);
    }
    for (const std::string& target : link_targets(joined_chunk_text(docs[d]))) {
      const std::string lower = codepoint_lower(target);
      if (target.find_first_of("/\\") != std::string::npos || lower.ends_with(".md") ||
          lower.ends_with(".markdown") || lower.ends_with(".txt")) {
        // Relative to the linking document: from "docs/a/x.md", "../b/Plan.md" becomes
        // "docs/a/../b/Plan.md", which link_path_key reduces to "docs/b/plan.md". A miss falls
        // through to the name lookup.
        const std::string candidate = dir ? *dir + "/" + target : target;
        if (auto it = by_path.find(link_path_key(candidate)); it != by_path.end()) {
          edges.add(from, it->second, true);
          continue;
        }
      }
      const std::string name_key = link_name_key(target);
      if (auto it = by_name.find(codepoint_lower(name_key)); it != by_name.end()) {
        edges.add(from, it->second, true);
        continue;
      }
      // The name key is empty for a target ending in a slash, such as "docs/"; the full target
      // then names the ghost.
      const std::string ghost_name = name_key.empty() ? target : name_key;
      auto [it, fresh] = ghosts.try_emplace(codepoint_lower(ghost_name), static_cast<std::uint32_t>(graph.nodes.size()));
      if (fresh) graph.nodes.push_back(extra_node(it->second, "ghost", ghost_name, "", "ghost", ghost_name));
      edges.add(from, it->second, true);
    }
  }
}

// The shortest decimal that reads back as the same single-precision value.
double as_f32_decimal(float v) {
  // Widening 0.1f directly would print as 0.10000000149011612. Going through the shortest text
  // gives the double 0.1, which prints as 0.1.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  double out = v;
  if (ec == std::errc()) std::from_chars(buffer, end, out);
  return out;
}

}  // namespace

void GraphEdgeList::add(std::uint32_t a, std::uint32_t b, bool directed) {
  if (a == b) return;
  // Ordering the ids makes both directions one key: (5, 2) and (2, 5) both give 2 << 32 | 5. The
  // widening to 64 bits must come before the shift. The stored edge keeps the order and direction
  // of the first call.
  const std::uint64_t key = std::uint64_t{std::min(a, b)} << 32 | std::max(a, b);
  if (!pairs_.insert(key).second) return;
  edges_.push_back(GraphEdge{a, b, directed});
}

void graph_add_edge(GraphEdgeList& edges, std::uint32_t a, std::uint32_t b, bool directed) {
  edges.add(a, b, directed);
}

std::pair<float, float> graph_seed_position(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // The unsigned type matters: a signed char would sign-extend bytes from 0x80 up and change the
  // hash.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  // x uses the low 16 bits and y the next 16. Dividing by 65535 gives 0 to 1, which the scale and
  // offset map to 0.08 to 0.92.
  const float x = static_cast<float>(h % 65536) / 65535.0f * 0.84f + 0.08f;
  const float y = static_cast<float>((h >> 16) % 65536) / 65535.0f * 0.84f + 0.08f;
  return {x, y};
}

// "a.tar.gz" gives "a.tar" and "gz"; ".env" and "x.markdown" stay whole with no extension. The
// stem keeps its case, so callers lower it before comparing.
std::pair<std::string, std::string> split_stem_ext(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot - 1 > 4) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), codepoint_lower(name.substr(dot + 1))};
}

std::string link_name_key(std::string_view target) {
  const std::string forward = slashes_forward(target);
  const std::size_t slash = forward.rfind('/');
  return split_stem_ext(slash == std::string::npos ? std::string_view(forward)
                                                   : std::string_view(forward).substr(slash + 1))
      .first;
}

// Reduces a path to a comparable key: "./docs/../Plan.md" gives "plan.md". Leading slashes vanish,
// so "/a/b" and "a/b" share a key.
std::string link_path_key(std::string_view path) {
  const std::string forward = slashes_forward(path);
  // These views point into forward, which must stay alive and unchanged until the join below.
  std::vector<std::string_view> kept;
  std::string_view rest = forward;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "..") {
      // A ".." with nothing left to remove is dropped, so "../../a" gives "a".
      if (!kept.empty()) kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined += '/';
    joined += kept[i];
  }
  return codepoint_lower(joined);
}

std::optional<std::pair<std::string, std::size_t>> mention_key(std::size_t index, std::string_view name) {
  std::string key = codepoint_lower(unicode_trim(split_stem_ext(name).first));
  // The limit is in characters: "plän" is 5 bytes but 4 characters and passes. A document with a
  // shorter stem can't be mentioned, though its own text is still searched.
  if (char_count(key) < 4) return std::nullopt;
  return std::pair{std::move(key), index};
}

KnowledgeGraph knowledge_build_graph(const std::vector<KnowledgeDocument>& documents, std::string_view mode) {
  KnowledgeGraph graph;
  std::vector<std::string> messages;
  std::span<const KnowledgeDocument> docs(documents);
  if (documents.size() > kGraphMaxDocuments) {
    // This count is capped at the 32-bit maximum, while the message shows the full size.
    graph.truncatedFrom = static_cast<std::uint32_t>(std::min<std::size_t>(documents.size(), UINT32_MAX));
    messages.push_back(fmt::format("Showing the first {} of {} files.", kGraphMaxDocuments, documents.size()));
    docs = docs.first(kGraphMaxDocuments);
  }
  // Must run before the mode functions, which use document indexes as node ids and number their
  // extra nodes from graph.nodes.size().
  for (std::size_t i = 0; i < docs.size(); ++i) graph.nodes.push_back(file_node(docs[i], static_cast<std::uint32_t>(i)));

  GraphEdgeList edges;
  if (mode == "tags") add_tags_mode(docs, graph, edges);
  else if (mode == "folders") add_folders_mode(graph, edges, messages);
  else if (mode == "mentions") add_mentions_mode(docs, edges);
  else add_links_mode(docs, graph, edges);
  graph.edges = edges.take();

  if (!messages.empty()) {
    std::string note;
    for (std::size_t i = 0; i < messages.size(); ++i) note += (i ? " \u00B7 " : "") + messages[i];
    graph.note = std::move(note);
  }
  return graph;
}

KnowledgeDocSummary knowledge_doc_summary(const KnowledgeDocument& document) {
  KnowledgeDocSummary summary;
  summary.id = document.id;
  summary.name = document.name;
  summary.addedAt = datetime_to_unix_ms(document.addedAt);
  // Zero and negative counts become 0, and counts too large for 32 bits become the maximum instead
  // of wrapping.
  summary.pageCount = document.pageCount <= 0
                          ? 0
                          : static_cast<std::uint32_t>(std::min<std::int64_t>(document.pageCount, UINT32_MAX));
  summary.chunkCount = document.chunks.size();
  summary.sourcePath = document.sourcePath;
  summary.sourceType = document.sourceType;
  summary.tags = document.tags;
  return summary;
}

// Writer::value finds this overload by argument-dependent lookup. The call order is the key order
// in the text, and a tag list that is set but empty is still written, as [].
void write_json(json::Writer& w, const KnowledgeDocSummary& d) {
  w.begin_object()
      .member("id", d.id)
      .member("name", d.name)
      .member("addedAt", d.addedAt)
      .member("pageCount", d.pageCount)
      .member("chunkCount", d.chunkCount)
      .member_opt("sourcePath", d.sourcePath)
      .member_opt("sourceType", d.sourceType)
      .member_opt("tags", d.tags)
      .end_object();
}

nlohmann::ordered_json knowledge_graph_to_json(const KnowledgeGraph& graph) {
  // Starting from an array and not a default null makes an empty graph give [] for its nodes; the
  // edges below do the same.
  nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
  for (const auto& n : graph.nodes) {
    nlohmann::ordered_json node;
    node["id"] = n.id;
    node["kind"] = n.kind;
    node["name"] = n.name;
    node["ext"] = n.ext;
    node["folderName"] = n.folderName;
    node["colorKey"] = n.colorKey;
    node["tags"] = n.tags;
    node["x"] = as_f32_decimal(n.x);
    node["y"] = as_f32_decimal(n.y);
    if (n.path) node["path"] = *n.path;
    nodes.push_back(std::move(node));
  }
  nlohmann::ordered_json edges = nlohmann::ordered_json::array();
  for (const auto& e : graph.edges) {
    nlohmann::ordered_json edge;
    edge["a"] = e.a;
    edge["b"] = e.b;
    if (e.directed) edge["directed"] = true;
    edges.push_back(std::move(edge));
  }
  nlohmann::ordered_json out;
  out["nodes"] = std::move(nodes);
  out["edges"] = std::move(edges);
  if (graph.note) out["note"] = *graph.note;
  if (graph.truncatedFrom) out["truncatedFrom"] = *graph.truncatedFrom;
  return out;
}

}  // namespace novra::core
