/*
 * Sends knowledge commands through the command table as a plugin would and checks the answer text,
 * the held index, the files on disk and the events. Most tests fill the index in memory with put,
 * run a command and then load the store from disk to see what was saved. Because put writes no
 * file, an index.json or folders.json found afterwards comes from the command itself.
 * store_changes empties the recorder, so each count covers the commands since the call before it.
 */
#include "src/knowledge/knowledge_commands.hpp"

#include "novra-core/knowledge_graph.hpp"
#include "novra-knowledge/knowledge_import.hpp"
#include "src/knowledge/tests/knowledge_fixture.hpp"

namespace novra::app::knowledge {
namespace {
using novra::testing::read_file;
using novra::testing::write_file;
using testing::prose;
namespace fs = std::filesystem;

class KnowledgeCommands : public testing::KnowledgeApp {
 protected:
  // Replaces both lists under one lock. Nothing is saved or announced, and the folder paths need
  // not exist.
  void put(std::vector<core::KnowledgeDocument> docs, std::vector<core::WatchedFolder> folders = {}) {
    std::lock_guard lock(state_->shared->knowledge->mutex);
    state_->shared->knowledge->value.set_documents(std::move(docs));
    state_->shared->knowledge->value.folders = std::move(folders);
  }
  // Builds the document as an import would and then overwrites the id it was given, so that tests
  // can name documents and their copies by a known id.
  static core::KnowledgeDocument doc(std::string id, std::string name, std::optional<std::string> folder = std::nullopt) {
    core::KnowledgeDocument d = knowledge_new_document(std::move(name), {{prose("x"), std::nullopt, std::nullopt}}, 0,
                                                       "markdown", std::nullopt, std::nullopt, std::move(folder));
    d.id = std::move(id);
    return d;
  }
};

// The gate must answer before the arguments are looked at: "/" is a real folder, and a late check
// would record it and start walking the whole disk. "bare" is installed without grants and "ghost"
// is not installed, which gives two different errors.
TEST_F(KnowledgeCommands, EveryCommandAsksTheGateForKnowledgeRead) {
  const std::vector<std::pair<std::string, nlohmann::json>> commands = {
      {"caps_knowledge_folders", nlohmann::json::object()},
      {"caps_knowledge_remove_doc", {{"id", "x"}}},
      {"caps_knowledge_remove_folder", {{"id", "x"}}},
      {"caps_knowledge_graph", {{"mode", "links"}}},
      {"caps_knowledge_import_file", {{"path", "/nowhere.md"}}},
      {"caps_knowledge_add_folder", {{"path", "/"}}},
  };
  for (const auto& [command, args] : commands) {
    SCOPED_TRACE(command);
    // run takes the arguments by value and adds the plugin id to its own copy, so the second call
    // does not inherit "bare" from the first.
    EXPECT_EQ(run(command, args, "bare"),
              R"(err:{"code":"permissionDenied","message":"plugin 'bare' did not declare the 'knowledge:read' capability","retryable":false})");
    EXPECT_EQ(run(command, args, "ghost"),
              R"(err:{"code":"invalidArgument","message":"plugin 'ghost' is not installed / not compatible","retryable":false})");
  }
  EXPECT_TRUE(index().folders.empty());
  EXPECT_TRUE(store_changes().empty());
}

TEST_F(KnowledgeCommands, ListsOnAnEmptyIndexAreEmpty) {
  EXPECT_EQ(run("caps_knowledge_folders", nlohmann::json::object()), "ok:[]");
  EXPECT_EQ(run("caps_knowledge_graph", {{"mode", "tags"}}), R"(ok:{"nodes":[],"edges":[]})");
}

TEST_F(KnowledgeCommands, FolderViewsGiveUnixMilliseconds) {
  // 1,700,000,000 seconds are 1,700,000,000,000 ms, and 750,000,000 ns add 750 ms.
  put({}, {core::WatchedFolder{"f1", "/one", core::DateTime{1'700'000'000, 750'000'000, 0}}});
  EXPECT_EQ(run("caps_knowledge_folders", nlohmann::json::object()),
            R"(ok:[{"id":"f1","path":"/one","addedAt":1700000000750}])");
}

// A copy in the docs folder is found by the document's id, whatever its extension. An unknown id
// is answered with success, but it writes nothing and sends no event.
TEST_F(KnowledgeCommands, RemovingADocumentDeletesOnlyItsCopies) {
  put({doc("doc-1", "a"), doc("doc-2", "b")});
  write_file(docs_dir() / "doc-1.pdf", "copy");
  write_file(docs_dir() / "doc-2.md", "other copy");
  EXPECT_EQ(run("caps_knowledge_remove_doc", {{"id", "nothing"}}), "ok:null");
  EXPECT_TRUE(store_changes().empty());
  EXPECT_FALSE(fs::exists(stores::knowledge_dir() / "index.json")) << "nothing written";

  EXPECT_EQ(run("caps_knowledge_remove_doc", {{"id", "doc-1"}}), "ok:null");
  EXPECT_FALSE(fs::exists(docs_dir() / "doc-1.pdf"));
  EXPECT_TRUE(fs::exists(docs_dir() / "doc-2.md"));
  EXPECT_EQ(store_changes().size(), 1u);
  // Loaded from disk, because the held index alone would not show that the removal was saved.
  auto stored = knowledge_store_load(stores::knowledge_dir());
  ASSERT_EQ(stored.documents().size(), 1u);
  EXPECT_EQ(stored.documents()[0].id, "doc-2");

  // A document need not have a copy, so a missing docs folder must not stop the removal or its
  // event.
  fs::remove_all(docs_dir());
  EXPECT_EQ(run("caps_knowledge_remove_doc", {{"id", "doc-2"}}), "ok:null");
  EXPECT_EQ(store_changes().size(), 1u) << "no docs folder is no failure";
  EXPECT_TRUE(index().documents().empty());
}

// Unlike the removal of a document, the removal of a folder saves both files and sends an event
// even when the id is unknown.
TEST_F(KnowledgeCommands, RemovingAFolderTakesItsDocumentsAndAlwaysAnnounces) {
  put({doc("a", "a", "f1"), doc("b", "b"), doc("c", "c", "f2")},
      {core::WatchedFolder{"f1", "/one", {}}, core::WatchedFolder{"f2", "/two", {}}});
  EXPECT_EQ(run("caps_knowledge_remove_folder", {{"id", "nothing"}}), "ok:null");
  EXPECT_EQ(store_changes().size(), 1u);
  EXPECT_TRUE(fs::exists(stores::knowledge_dir() / "index.json"));
  EXPECT_TRUE(fs::exists(stores::knowledge_dir() / "folders.json"));
  EXPECT_EQ(knowledge_store_load(stores::knowledge_dir()).documents().size(), 3u);

  // Takes document a with it. b belongs to no folder and c to f2, so both stay, in their old
  // order.
  EXPECT_EQ(run("caps_knowledge_remove_folder", {{"id", "f1"}}), "ok:null");
  EXPECT_EQ(store_changes().size(), 1u);
  auto stored = knowledge_store_load(stores::knowledge_dir());
  ASSERT_EQ(stored.folders.size(), 1u);
  EXPECT_EQ(stored.folders[0].id, "f2");
  ASSERT_EQ(stored.documents().size(), 2u);
  EXPECT_EQ(stored.documents()[0].id, "b");
}

// "blocker" is a regular file, so nothing can be written beneath it and each save fails. A change
// that could not be saved must not stay in the held index, or memory and disk would disagree until
// the next load.
TEST_F(KnowledgeCommands, FailedWritesAreIoErrorsWithoutAnnouncement) {
  put({doc("a", "a")});
  write_file(dir_ / "blocker", "x");
  {
    std::lock_guard lock(state_->shared->knowledge->mutex);
    state_->shared->knowledge->value.index_path = dir_ / "blocker" / "index.json";
    state_->shared->knowledge->value.folders_path = dir_ / "blocker" / "folders.json";
  }
  // Compared as a prefix, because the text after the path is the reason for the failure, which the
  // test leaves open.
  const std::string prefix = R"(err:{"code":"io","message":"io error at )" + (dir_ / "blocker").string();
  std::string doc_answer = run("caps_knowledge_remove_doc", {{"id", "a"}});
  EXPECT_TRUE(doc_answer.starts_with(prefix + "/index.json: ")) << doc_answer;
  // No folder has the id "a", but the command saves all the same and so meets the error. The path
  // in the answer shows that folders.json is written before index.json.
  std::string folder_answer = run("caps_knowledge_remove_folder", {{"id", "a"}});
  EXPECT_TRUE(folder_answer.starts_with(prefix + "/folders.json: ")) << folder_answer;
  EXPECT_EQ(folder_answer.find("retryable"), std::string::npos);
  EXPECT_TRUE(store_changes().empty());
  EXPECT_EQ(index().documents().size(), 1u) << "a refused removal is not held either";
  write_file(dir_ / "folder-target" / "a.md", prose("a"));
  std::string add = run("caps_knowledge_add_folder", {{"path", (dir_ / "folder-target").string()}});
  EXPECT_TRUE(add.starts_with(prefix + "/folders.json: ")) << add;
  EXPECT_TRUE(index().folders.empty()) << "a folder whose record was refused is not held";
  EXPECT_EQ(index().documents().size(), 1u) << "no reconciliation after a failed save";
  EXPECT_TRUE(store_changes().empty());
}

// Tests both sides of the limit. With 600 documents all are shown and truncatedFrom is absent;
// with 601 the graph still has 600 nodes, and truncatedFrom and the note give the full count.
TEST_F(KnowledgeCommands, GraphStopsAtSixHundredDocuments) {
  for (std::size_t count : {600u, 601u}) {
    SCOPED_TRACE(count);
    std::vector<core::KnowledgeDocument> docs;
    for (std::size_t i = 0; i < count; ++i) docs.push_back(doc("d" + std::to_string(i), "file" + std::to_string(i) + ".md"));
    put(std::move(docs));
    nlohmann::json graph = ok("caps_knowledge_graph", {{"mode", "links"}});
    EXPECT_EQ(graph["nodes"].size(), 600u);
    if (count == 600) {
      EXPECT_FALSE(graph.contains("truncatedFrom"));
      continue;
    }
    EXPECT_EQ(graph["truncatedFrom"], 601);
    EXPECT_NE(graph["note"].get<std::string>().find("Showing the first 600 of 601 files."), std::string::npos);
  }
}

// The command must add nothing of its own: its answer equals what the builder makes of the same
// documents. "anything" shows that an unknown mode is handed on to the builder and not refused.
TEST_F(KnowledgeCommands, GraphModesComeFromTheBuilder) {
  core::KnowledgeDocument a = doc("a", "a.md");
  a.tags = std::vector<std::string>{"shared"};
  core::KnowledgeDocument b = doc("b", "b.md");
  b.tags = std::vector<std::string>{"shared"};
  put({a, b});
  const std::vector<core::KnowledgeDocument> docs = index().documents();
  for (const char* mode : {"links", "tags", "folders", "mentions", "anything"}) {
    SCOPED_TRACE(mode);
    nlohmann::json got = ok("caps_knowledge_graph", {{"mode", mode}});
    // The builder's result goes through text so that both sides are the same JSON type and are
    // compared by value.
    EXPECT_EQ(got, nlohmann::json::parse(core::knowledge_graph_to_json(core::knowledge_build_graph(docs, mode)).dump()));
  }
}

}  // namespace
}  // namespace novra::app::knowledge
