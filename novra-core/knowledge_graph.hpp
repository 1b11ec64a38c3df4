#pragma once
// The knowledge graph for display: one node per document (in input order,
// at most 600), extra nodes for tags or unresolved link targets, and edges by
// one of four modes: "links" (wiki and Markdown links; the default for any
// other mode text), "mentions", "tags" and "folders". Every node carries a
// seed position in 0.08..0.92 from the FNV-1a 64 hash of a name. The result
// never depends on hash-map order.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-core/knowledge_records.hpp"

namespace novra::core {

struct GraphNode {
  std::uint32_t id = 0;
  std::string kind;  // "file", "tag" or "ghost"
  std::string name;
  std::string ext;
  std::string folderName;
  std::string colorKey;
  std::vector<std::string> tags;
  float x = 0;
  float y = 0;
  std::optional<std::string> path;

  bool operator==(const GraphNode&) const = default;
};

struct GraphEdge {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  bool directed = false;

  bool operator==(const GraphEdge&) const = default;
};

struct KnowledgeGraph {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  std::optional<std::string> note;
  std::optional<std::uint32_t> truncatedFrom;

  bool operator==(const KnowledgeGraph&) const = default;
};

struct KnowledgeDocSummary {
  std::string id;
  std::string name;
  std::int64_t addedAt = 0;  // Unix milliseconds
  std::uint32_t pageCount = 0;
  std::uint64_t chunkCount = 0;
  std::optional<std::string> sourcePath;
  std::optional<std::string> sourceType;
  std::optional<std::vector<std::string>> tags;

  bool operator==(const KnowledgeDocSummary&) const = default;
};

inline constexpr std::size_t kGraphMaxDocuments = 600;

KnowledgeGraph knowledge_build_graph(const std::vector<KnowledgeDocument>& documents, std::string_view mode);
KnowledgeDocSummary knowledge_doc_summary(const KnowledgeDocument& document);

namespace json {
class Writer;
}
// {id, name, addedAt, pageCount, chunkCount} and the optional sourcePath,
// sourceType and tags when set: the form the knowledge commands answer.
void write_json(json::Writer& w, const KnowledgeDocSummary& d);

// The edges of a graph being built, with the pairs already joined.
class GraphEdgeList {
 public:
  // Adds {a, b, directed} unless a == b or the pair is joined already, either
  // way round: the first edge between two nodes wins.
  void add(std::uint32_t a, std::uint32_t b, bool directed);
  const std::vector<GraphEdge>& edges() const { return edges_; }
  std::vector<GraphEdge> take() { return std::move(edges_); }

 private:
  std::vector<GraphEdge> edges_;
  std::unordered_set<std::uint64_t> pairs_;  // min(a, b) << 32 | max(a, b)
};

std::pair<float, float> graph_seed_position(std::string_view bytes);
void graph_add_edge(GraphEdgeList& edges, std::uint32_t a, std::uint32_t b, bool directed);
// Stem and lower-case extension: the extension is what follows the last "."
// when that dot is not the first character and at most 4 bytes follow it.
std::pair<std::string, std::string> split_stem_ext(std::string_view name);
std::string link_name_key(std::string_view target);
std::string link_path_key(std::string_view path);
std::optional<std::pair<std::string, std::size_t>> mention_key(std::size_t index, std::string_view name);

// The graph's JSON form: keys in the order above, optional members left out
// when unset, `directed` only when true, positions as single-precision numbers.
nlohmann::ordered_json knowledge_graph_to_json(const KnowledgeGraph& graph);

}  // namespace novra::core
