/*
 * Builds small sets of documents and checks the graph that knowledge_build_graph makes of them in
 * the modes links, folders, mentions and tags. Edges name nodes by index: documents come first in
 * input order and ghost or tag nodes follow, so with two documents the first ghost is node 2. The
 * remaining tests cover the key, position, summary and JSON functions around the graph.
 */
#include "novra-core/knowledge_graph.hpp"

#include <charconv>

#include <gtest/gtest.h>

namespace novra::core {
namespace {

KnowledgeDocument doc(std::string name, std::vector<std::string> chunks = {}) {
  KnowledgeDocument d;
  // The id has to be built before the next line moves name away.
  d.id = "id-" + name;
  d.name = std::move(name);
  for (std::size_t i = 0; i < chunks.size(); ++i) d.chunks.push_back({std::to_string(i), chunks[i], {}, {}});
  return d;
}

// Takes and returns the document by value, as do the two helpers below, so that calls can be
// nested around doc().
KnowledgeDocument with_path(KnowledgeDocument d, std::string path) {
  d.sourcePath = std::move(path);
  return d;
}
KnowledgeDocument with_key(KnowledgeDocument d, std::string key) {
  d.sourceKey = std::move(key);
  return d;
}
KnowledgeDocument with_tags(KnowledgeDocument d, std::vector<std::string> tags) {
  d.tags = std::move(tags);
  return d;
}

using Edges = std::vector<GraphEdge>;

TEST(KnowledgeGraph, TruncatesAtSixHundredDocuments) {
  std::vector<KnowledgeDocument> docs;
  for (int i = 0; i < 601; ++i) docs.push_back(doc("n" + std::to_string(i) + ".md"));
  KnowledgeGraph g = knowledge_build_graph(docs, "links");
  EXPECT_EQ(g.nodes.size(), 600u);
  EXPECT_EQ(g.truncatedFrom, 601u);
  EXPECT_EQ(g.note, "Showing the first 600 of 601 files.");

  // Exactly 600 documents still count as a whole graph: neither the count nor the note is set,
  // where 601 sets both.
  docs.pop_back();
  g = knowledge_build_graph(docs, "links");
  EXPECT_EQ(g.nodes.size(), 600u);
  EXPECT_FALSE(g.truncatedFrom.has_value());
  EXPECT_FALSE(g.note.has_value());
}

TEST(KnowledgeGraph, FoldersModeRingsAndPairs) {
  std::vector<KnowledgeDocument> docs;
  for (int i = 0; i < 8; ++i) docs.push_back(with_path(doc("a" + std::to_string(i) + ".md"), "/notes/big/a.md"));
  for (int i = 0; i < 3; ++i) docs.push_back(with_path(doc("b" + std::to_string(i) + ".md"), "C:\\x\\small\\b.md"));
  KnowledgeGraph g = knowledge_build_graph(docs, "folders");
  Edges expected;
  for (std::uint32_t k = 0; k < 8; ++k) expected.push_back({k, (k + 1) % 8, false});
  expected.push_back({8, 9, false});
  expected.push_back({8, 10, false});
  expected.push_back({9, 10, false});
  EXPECT_EQ(g.edges, expected);
  EXPECT_EQ(g.note, "1 large folder shown as a ring.");

  // Two rings, and more than 600 documents: both messages, truncation first.
  docs.clear();
  for (int i = 0; i < 7; ++i) docs.push_back(with_path(doc("c.md"), "/r/one/c.md"));
  for (int i = 0; i < 7; ++i) docs.push_back(with_path(doc("d.md"), "/r/two/d.md"));
  for (int i = 0; i < 700; ++i) docs.push_back(doc("e.md"));
  g = knowledge_build_graph(docs, "folders");
  // "imported" holds the other 586 kept documents and is a ring as well.
  EXPECT_EQ(g.note, "Showing the first 600 of 714 files. \u00B7 3 large folders shown as a ring.");
  // The cut comes before the grouping: 600 - 14 = 586 documents of "imported" remain. A ring has
  // as many edges as members, while all pairs of 586 would make 171,405.
  EXPECT_EQ(g.edges.size(), 586u + 7u + 7u);
}

TEST(KnowledgeGraph, FoldersModeGroupsInByteOrderAndSkipsEmptyNames) {
  std::vector<KnowledgeDocument> docs = {
      with_key(doc("z1"), "zeta:1"), with_key(doc("a1"), "Alpha:1"), with_key(doc("z2"), "zeta:2"),
      with_key(doc("a2"), "Alpha:2"), with_key(doc("e1"), ":1"), with_key(doc("e2"), ":2")};
  KnowledgeGraph g = knowledge_build_graph(docs, "folders");
  // "A" (0x41) sorts before "z" (0x7a), so the Alpha edge comes first although the input starts
  // with a zeta document. Documents 4 and 5 share an empty folder name and stay unconnected.
  EXPECT_EQ(g.edges, (Edges{{1, 3, false}, {0, 2, false}}));
  EXPECT_FALSE(g.note.has_value());
}

TEST(KnowledgeGraph, LinksModeTable) {
  struct Case {
    std::string name;
    std::vector<KnowledgeDocument> docs;
    Edges edges;
    std::vector<std::string> ghosts;  // names of ghost nodes, in order
  };
  // Both spellings of the missing page share ghost node 2, named as first written. From C:\Notes,
  // the link Notes/Other.md resolves to c:/notes/notes/other.md, the path of Different.md, so the
  // path decides although the names differ. When no path fits, the last component is looked up by
  // name without regard to case or extension, and the later of two documents with the same name
  // wins.
  const std::vector<Case> cases = {
      {"aliases and anchors give one edge",
       {doc("Me.md", {"[[Other|alias]] [[Other#Part]] [Other](Other.md#part)"}), doc("Other.md")},
       {{0, 1, true}},
       {}},
      {"web, mail, anchor and spaced targets add nothing",
       {doc("Me.md", {"[a](http://x.org) [b](HTTPS://y) [c](mailto:p@q) [d](#top) [e](Other page.md)"}),
        doc("Other.md")},
       {},
       {}},
      {"missing page becomes one shared ghost",
       {doc("A.md", {"see [[Missing Page]]"}), doc("B.md", {"and [[missing page]]"})},
       {{0, 2, true}, {1, 2, true}},
       {"Missing Page"}},
      {"mutual links give one edge from the first",
       {doc("A.md", {"[[B]]"}), doc("B.md", {"[[A]]"})},
       {{0, 1, true}},
       {}},
      {"paths resolve against the document's folder",
       {with_path(doc("Index.md", {"[next](sub/../Plan.md) [[Notes/Other.md]]"}), "C:\\Notes\\Index.md"),
        with_path(doc("Plan.md"), "c:/notes/plan.md"), with_path(doc("Different.md"), "C:\\Notes\\Notes\\Other.md")},
       {{0, 2, true}, {0, 1, true}},  // wiki links are collected first
       {}},
      {"a path that misses falls back to the name",
       {doc("A.md", {"[[docs/Plan.md]]"}), doc("plan.txt")},
       {{0, 1, true}},
       {}},
      {"unclosed links stop the search",
       {doc("A.md", {"[[B]] [[C"}), doc("B.md"), doc("C.md")},
       {{0, 1, true}},
       {}},
      {"self links add nothing", {doc("A.md", {"[[A]]"})}, {}, {}},
      {"later names replace earlier ones", {doc("X.md", {"[[dup]]"}), doc("dup.md"), doc("Dup.txt")}, {{0, 2, true}}, {}},
  };
  for (const auto& c : cases) {
    const KnowledgeGraph g = knowledge_build_graph(c.docs, "links");
    EXPECT_EQ(g.edges, c.edges) << c.name;
    std::vector<std::string> ghosts;
    for (const auto& n : g.nodes)
      if (n.kind == "ghost") {
        ghosts.push_back(n.name);
        EXPECT_EQ(n.colorKey, "ghost");
        EXPECT_TRUE(n.folderName.empty());
        EXPECT_FALSE(n.path.has_value());
      }
    EXPECT_EQ(ghosts, c.ghosts) << c.name;
  }
  // Any unknown mode text, "Links" in capitals included, is the links mode.
  const std::vector<KnowledgeDocument> docs = {doc("A.md", {"[[B]]"}), doc("B.md")};
  EXPECT_EQ(knowledge_build_graph(docs, "Links").edges, (Edges{{0, 1, true}}));
  EXPECT_EQ(knowledge_build_graph(docs, "").edges, (Edges{{0, 1, true}}));
}

TEST(KnowledgeGraph, MentionsModeTable) {
  // A mention is the name as a whole word in any case; a neighbouring letter, é included, or a
  // digit rules it out. Map.md gets no edge although a.md says "map", because a name of three
  // characters is too short, as KeyHelpers checks.
  const std::vector<KnowledgeDocument> docs = {
      doc("Map.md"),
      doc("Roadmap.md"),
      doc("a.md", {"We follow the roadmap. And the map."}),
      doc("b.md", {"Only roadmaps here."}),
      doc("c.md", {"The ROADMAP2 and xroadmap do not count,", "but (Roadmap) on its own line does"}),
      doc("d.md", {"éroadmap no; roadmap1 no; roadmapé no; «roadmap» yes"}),
  };
  const KnowledgeGraph g = knowledge_build_graph(docs, "mentions");
  EXPECT_EQ(g.edges, (Edges{{2, 1, true}, {4, 1, true}, {5, 1, true}}));
}

TEST(KnowledgeGraph, TagsModeSharesNodesByTrimmedLowerCaseKey) {
  // Tags are matched after trimming and lower-casing, so "Design" and " design " share node 3,
  // which shows the first spelling. The blank tag makes no node, and "ops" given twice makes one
  // edge.
  const std::vector<KnowledgeDocument> docs = {with_tags(doc("A.md"), {"Design", "  "}),
                                               with_tags(doc("B.md"), {" design ", "Ops"}),
                                               with_tags(doc("C.md"), {"ops", "ops"})};
  const KnowledgeGraph g = knowledge_build_graph(docs, "tags");
  ASSERT_EQ(g.nodes.size(), 5u);
  EXPECT_EQ(g.nodes[3].kind, "tag");
  EXPECT_EQ(g.nodes[3].name, "#Design");
  EXPECT_EQ(g.nodes[3].colorKey, "tag:design");
  EXPECT_EQ(g.nodes[3].folderName, "tag");
  EXPECT_EQ(std::pair(g.nodes[3].x, g.nodes[3].y), graph_seed_position("design"));
  EXPECT_EQ(g.nodes[4].name, "#Ops");
  EXPECT_EQ(g.edges, (Edges{{0, 3, false}, {1, 3, false}, {1, 4, false}, {2, 4, false}}));
  EXPECT_EQ(g.nodes[0].tags, (std::vector<std::string>{"Design", "  "}));
}

TEST(KnowledgeGraph, DocumentNodesTable) {
  struct Case {
    KnowledgeDocument doc;
    std::string name, ext, folder, color;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {with_key(doc("Idea.md"), "note:42"), "Idea", "md", "notes", "note:Idea", "novra://note/42"},
      {with_tags(with_key(doc("Idea.md"), "note:42"), {"Big Idea", "x"}), "Idea", "md", "notes", "tag:Big Idea",
       "novra://note/42"},
      {with_key(doc("Buy milk"), "todo:7"), "Buy milk", "", "todos", "todos", "novra://todo/7"},
      {with_key(doc("Standup.md"), "meetings:3:b"), "Standup", "md", "meetings", "meetings", "novra://meetings/3:b"},
      {with_key(doc("x.md"), "chip-a:doc/1"), "x", "md", "chip-a", "chip-a", "novra://chip-a/doc/1"},
      {with_key(doc("x.md"), "bare"), "x", "md", "bare", "bare", std::nullopt},
      {with_path(doc("Plan.pdf"), "D:\\Docs\\Plan.pdf"), "Plan", "pdf", "Docs", "Docs", "D:\\Docs\\Plan.pdf"},
      {with_path(doc("Plan.PDF"), "Plan.pdf"), "Plan", "pdf", "imported", "imported", "Plan.pdf"},
      {with_path(doc("a.tar.gz"), "/a.tar.gz"), "a.tar", "gz", "imported", "imported", "/a.tar.gz"},
      {doc("notes.markdown"), "notes.markdown", "", "imported", "imported", std::nullopt},
      {doc(".hidden"), ".hidden", "", "imported", "imported", std::nullopt},
  };
  std::vector<KnowledgeDocument> docs;
  for (const auto& c : cases) docs.push_back(c.doc);
  const KnowledgeGraph g = knowledge_build_graph(docs, "links");
  ASSERT_EQ(g.nodes.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const GraphNode& n = g.nodes[i];
    EXPECT_EQ(n.id, i);
    EXPECT_EQ(n.kind, "file");
    EXPECT_EQ(n.name, cases[i].name) << i;
    EXPECT_EQ(n.ext, cases[i].ext) << i;
    EXPECT_EQ(n.folderName, cases[i].folder) << i;
    EXPECT_EQ(n.colorKey, cases[i].color) << i;
    EXPECT_EQ(n.path, cases[i].path) << i;
    // The position comes from the full stored name, such as "Plan.pdf", not from the shown "Plan",
    // so the two Idea.md documents start at the same place.
    EXPECT_EQ(std::pair(n.x, n.y), graph_seed_position(cases[i].doc.name)) << i;
    EXPECT_GE(n.x, 0.08f);
    EXPECT_LE(n.x, 0.92f);
  }
}

TEST(KnowledgeGraph, SeedPositionFromFnv1a) {
  // FNV-1a 64 of empty input is the offset basis 0xcbf29ce484222325.
  const auto [x, y] = graph_seed_position("");
  // x takes the lowest 16 bits of the hash, 0x2325 = 8997, and y the next 16. 8997 / 65535 * 0.84
  // + 0.08 is about 0.195, and the scaling keeps positions between 0.08 and 0.92.
  EXPECT_FLOAT_EQ(x, static_cast<float>(0x2325) / 65535.0f * 0.84f + 0.08f);
  EXPECT_FLOAT_EQ(y, static_cast<float>(0x8422) / 65535.0f * 0.84f + 0.08f);
  EXPECT_EQ(graph_seed_position("Plan.md"), graph_seed_position("Plan.md"));
  EXPECT_NE(graph_seed_position("Plan.md"), graph_seed_position("plan.md"));
}

TEST(KnowledgeGraph, KeyHelpers) {
  EXPECT_EQ(link_path_key("C:\\Notes\\Sub\\..\\Plan.md"), "c:/notes/plan.md");
  // The first two ".." remove b and a; the third has nothing left to remove and is dropped, so C
  // remains, in lower case.
  EXPECT_EQ(link_path_key("/a//./b/../../../C"), "c");
  EXPECT_EQ(link_name_key("docs\\Plan.md"), "Plan");
  EXPECT_EQ(link_name_key("Plan"), "Plan");
  EXPECT_EQ(split_stem_ext("Plan.MD"), (std::pair<std::string, std::string>{"Plan", "md"}));
  EXPECT_EQ(split_stem_ext("file."), (std::pair<std::string, std::string>{"file", ""}));
  // The index passed in comes back beside the trimmed, lower-case stem. Four characters are enough
  // and three are not, counted as characters rather than bytes.
  EXPECT_EQ(mention_key(3, " Road.md"), (std::pair<std::string, std::size_t>{"road", 3}));
  EXPECT_FALSE(mention_key(0, "Map.md").has_value());
  EXPECT_EQ(mention_key(1, "Ærø.md"), std::nullopt);  // 3 characters, though 5 bytes
  EXPECT_EQ(mention_key(1, "ÆRØS.md"), (std::pair<std::string, std::size_t>{"ærøs", 1}));
}

TEST(KnowledgeDocSummary, CopiesAndClampsThePageCount) {
  KnowledgeDocument d = with_tags(with_path(doc("A.md", {"one", "two"}), "/a/A.md"), {"t"});
  // 1700000000 s and 250000000 ns make 1700000000250 ms. In the expected value, 0 is the clamped
  // page count and 2 the number of chunks.
  d.addedAt = DateTime{1700000000, 250000000, 0};
  d.pageCount = -1;
  d.sourceType = "markdown";
  const KnowledgeDocSummary s = knowledge_doc_summary(d);
  EXPECT_EQ(s, (KnowledgeDocSummary{"id-A.md", "A.md", 1700000000250, 0, 2, "/a/A.md", "markdown",
                                    std::vector<std::string>{"t"}}));
  d.pageCount = 12;
  EXPECT_EQ(knowledge_doc_summary(d).pageCount, 12u);
}

TEST(KnowledgeGraphJson, KeysOrderAndSinglePrecision) {
  const std::vector<KnowledgeDocument> docs = {doc("A.md", {"[[B]]"}), doc("B.md")};
  const KnowledgeGraph g = knowledge_build_graph(docs, "links");
  const auto j = knowledge_graph_to_json(g);
  const std::string text = j.dump();
  EXPECT_TRUE(text.starts_with(R"({"nodes":[{"id":0,"kind":"file","name":"A","ext":"md","folderName":"imported","colorKey":"imported","tags":[],"x":)"))
      << text;
  EXPECT_NE(text.find(R"("edges":[{"a":0,"b":1,"directed":true}])"), std::string::npos) << text;
  // An unset note or path leaves out its key altogether. Neither word occurs in the names used
  // here, so a plain text search is enough.
  EXPECT_EQ(text.find("note"), std::string::npos);
  EXPECT_EQ(text.find("path"), std::string::npos);
  // Positions print as the shortest single-precision decimal.
  const float x = g.nodes[0].x;
  // std::to_chars on a float gives the shortest decimal that reads back as the same float; the
  // value widened to double could print extra digits.
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
  EXPECT_EQ(j["nodes"][0]["x"].dump(), std::string(buffer, end));
}

}  // namespace
}  // namespace novra::core
