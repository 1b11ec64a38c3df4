/*
 * Runs the import command on real files and compares the traces of a call: the answer text, the
 * index held in memory, the files in the knowledge folder and the announced store revisions. A
 * stored import announces one revision; a refused one leaves no document and no announcement. The
 * helper run returns the raw answer, which starts with ok: or err:, and ok returns the parsed
 * result.
 */
#include "novra-knowledge/knowledge_import.hpp"

#include "src/knowledge/tests/knowledge_fixture.hpp"
#include "src/tests/command_rows_check.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app::knowledge {
namespace {
using novra::testing::write_file;
using testing::prose;
using testing::write_pdf;
namespace fs = std::filesystem;

class KnowledgeImport : public testing::KnowledgeApp {};

TEST_F(KnowledgeImport, CommandsMatchTheirRows) { app::testing::expect_table_matches_rows(table_); }

TEST_F(KnowledgeImport, MarkdownWithTagsAndSectionsIsCopiedUnderItsIdInTheSameCase) {
  const fs::path file = dir_ / "in" / "Notes.MD";
  // The front matter ends at the second ---, so the body gives two chunks: the intro before the
  // first heading and the text under Plans. The tag written as "#alpha" comes back as alpha,
  // without its #.
  write_file(file, "---\ntitle: x\ntags: [\"#alpha\", beta]\n---\n" + prose("the intro") + "\n\n# Plans\n" +
                       prose("the plans") + "\n");
  nlohmann::json answer = ok("caps_knowledge_import_file", {{"path", file.string()}});
  EXPECT_EQ(answer["name"], "Notes.MD");
  EXPECT_EQ(answer["sourceType"], "markdown");
  EXPECT_FALSE(answer.contains("sourcePath"));
  EXPECT_EQ(answer["pageCount"], 0);
  EXPECT_EQ(answer["chunkCount"], 2);
  EXPECT_EQ(answer["tags"], (nlohmann::json{"alpha", "beta"}));

  KnowledgeStore stored = index();
  ASSERT_EQ(stored.documents().size(), 1u);
  const core::KnowledgeDocument& d = stored.documents()[0];
  EXPECT_EQ(d.id, answer["id"]);
  EXPECT_FALSE(d.folderID.has_value());
  EXPECT_FALSE(d.sourcePath.has_value());
  ASSERT_TRUE(d.sourceModified.has_value());
  ASSERT_EQ(d.chunks.size(), 2u);
  EXPECT_FALSE(d.chunks[0].section.has_value()) << "text before the first heading";
  EXPECT_EQ(d.chunks[1].section, "Plans");
  for (const auto& c : d.chunks) {
    EXPECT_FALSE(c.page.has_value());
    EXPECT_EQ(c.id.size(), 36u);
    EXPECT_NE(c.id, d.id);
  }
  // The copy is named by the document's id, so a second Notes.MD would get a name of its own; the
  // extension keeps its capitals.
  EXPECT_TRUE(fs::exists(docs_dir() / (d.id + ".MD")));
  // A second store is loaded from disk here, since the held index alone would not prove that
  // anything was written.
  KnowledgeStore reloaded = knowledge_store_load(stores::knowledge_dir());
  ASSERT_EQ(reloaded.documents().size(), 1u) << "index.json holds it";
  EXPECT_EQ(reloaded.documents()[0].chunks, d.chunks);
  EXPECT_EQ(reloaded.documents()[0].tags, d.tags);
  EXPECT_EQ(store_changes(), std::vector<std::uint64_t>{1});
}

TEST_F(KnowledgeImport, PdfChunksHaveNoSectionAndNoPage) {
  const fs::path file = dir_ / "in" / "paper.PDF";
  write_pdf(file, {prose("the first page"), prose("the second page")});
  nlohmann::json answer = ok("caps_knowledge_import_file", {{"path", file.string()}});
  EXPECT_EQ(answer["sourceType"], "pdf");
  EXPECT_FALSE(answer.contains("tags"));
  KnowledgeStore stored = index();
  ASSERT_EQ(stored.documents().size(), 1u);
  const core::KnowledgeDocument& d = stored.documents()[0];
  EXPECT_EQ(d.pageCount, 0);
  ASSERT_FALSE(d.chunks.empty());
  const std::string& text = d.chunks[0].text;
  EXPECT_LT(text.find("first page"), text.find("second page")) << text;
  for (const auto& c : d.chunks) {
    EXPECT_FALSE(c.section.has_value());
    EXPECT_FALSE(c.page.has_value());
  }
  EXPECT_TRUE(fs::exists(docs_dir() / (d.id + ".PDF")));
}

TEST_F(KnowledgeImport, RefusalsLeaveNothingBehind) {
  struct Case {
    std::string name;
    std::string content;  // "<pdf>" writes a PDF page without text
    std::string answer;
  };
  const std::string unsupported = R"(err:{"code":"invalidArgument","message":"unsupported file type"})";
  const std::string no_text = R"(err:{"code":"invalidArgument","message":"no extractable text"})";
  // For std::filesystem a leading dot starts the name and not an extension, so .md counts as
  // having none. In latin1.md the byte 0xE9 opens a three-byte UTF-8 sequence, but a space
  // follows, so the text is not valid.
  const std::vector<Case> cases = {
      {"notes.txt", prose("plain text"), unsupported},
      {"README", prose("no extension"), unsupported},
      {".md", prose("a hidden name"), unsupported},
      {"empty.md", "", no_text},
      {"front.md", "---\ntags: [a]\n---\n", no_text},
      {"short.md", "  # Too short to keep   \n", no_text},
      {"scan.pdf", "<pdf>", no_text},
      {"latin1.md", "caf\xe9 " + prose("bad bytes"),
       R"(err:{"code":"io","message":"stream did not contain valid UTF-8"})"},
      {"missing.pdf", "<none>", R"(err:{"code":"io","message":"PDF extraction failed: No such file or directory"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / "in" / c.name;
    if (c.content == "<pdf>")
      write_pdf(file, {""});
    else if (c.content != "<none>")
      write_file(file, c.content);
    EXPECT_EQ(run("caps_knowledge_import_file", {{"path", file.string()}}), c.answer);
  }
  // Checked once after the loop: a trace left by one of the nine cases fails here, whichever it
  // was.
  EXPECT_TRUE(index().documents().empty());
  EXPECT_FALSE(fs::exists(docs_dir()));
  EXPECT_FALSE(fs::exists(stores::knowledge_dir() / "index.json"));
  EXPECT_TRUE(store_changes().empty());
}

TEST_F(KnowledgeImport, OnlyRegularFilesAreRead) {
  const fs::path fifo = dir_ / "in" / "pipe.md";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The links carry accepted extensions but lead to a device that never reports an end, so a read
  // until end of file would not return.
  fs::create_symlink("/dev/zero", dir_ / "in" / "zero.md");
  fs::create_symlink("/dev/zero", dir_ / "in" / "zero.pdf");
  const std::string refused = R"(err:{"code":"io","message":"the file is not a regular file"})";
  // Opening a fifo for reading normally blocks until a writer opens it, so this call goes through
  // a helper instead of plain run.
  EXPECT_EQ(run_beside_fifo(fifo, "caps_knowledge_import_file", {{"path", fifo.string()}}), refused);
  EXPECT_EQ(run("caps_knowledge_import_file", {{"path", (dir_ / "in" / "zero.md").string()}}), refused);
  EXPECT_EQ(run("caps_knowledge_import_file", {{"path", (dir_ / "in" / "zero.pdf").string()}}),
            R"(err:{"code":"io","message":"PDF extraction failed: the file is not a regular file"})");
  EXPECT_TRUE(index().documents().empty());
}

TEST_F(KnowledgeImport, GateComesBeforeTheFileType) {
  // This file is never created and .txt is not an accepted type, so an answer about the plugin
  // shows that the gate ran before both checks.
  const std::string path = (dir_ / "x.txt").string();
  EXPECT_EQ(run("caps_knowledge_import_file", {{"path", path}}, "bare"),
            R"(err:{"code":"permissionDenied","message":"plugin 'bare' did not declare the 'knowledge:read' capability","retryable":false})");
  EXPECT_EQ(run("caps_knowledge_import_file", {{"path", path}}, "ghost"),
            R"(err:{"code":"invalidArgument","message":"plugin 'ghost' is not installed / not compatible","retryable":false})");
}

TEST_F(KnowledgeImport, ACopyThatCannotBeMadeDoesNotFailTheImport) {
  // A regular file holds the name docs, so no folder can be made there and the copy has nowhere to
  // go.
  write_file(stores::knowledge_dir() / "docs", "a file where the docs folder should be");
  const fs::path file = dir_ / "in" / "a.md";
  write_file(file, prose("copies"));
  nlohmann::json answer = ok("caps_knowledge_import_file", {{"path", file.string()}});
  EXPECT_FALSE(answer.contains("sourcePath"));
  EXPECT_EQ(index().documents().size(), 1u);
}

TEST_F(KnowledgeImport, AFailedIndexWriteIsAnsweredAndNotAnnounced) {
  {
    // The block lets go of the mutex before the command runs, as the command works on the same
    // store.
    std::lock_guard lock(state_->shared->knowledge->mutex);
    state_->shared->knowledge->value.index_path = dir_ / "blocker" / "index.json";
  }
  // With blocker a regular file, blocker/index.json has no folder to live in and the write must
  // fail.
  write_file(dir_ / "blocker", "x");
  const fs::path file = dir_ / "in" / "a.md";
  write_file(file, prose("write failures"));
  std::string answer = run("caps_knowledge_import_file", {{"path", file.string()}});
  EXPECT_TRUE(answer.starts_with(R"(err:{"code":"io","message":"io error at )")) << answer;
  EXPECT_EQ(answer.find("retryable"), std::string::npos);
  EXPECT_TRUE(index().documents().empty()) << "what is held is what is stored";
  EXPECT_TRUE(store_changes().empty());
}

TEST_F(KnowledgeImport, ConcurrentImportsEachStoreTheirOwnDocument) {
  std::vector<app::testing::Call> calls;
  for (int i = 0; i < 8; ++i) {
    const fs::path file = dir_ / "in" / ("n" + std::to_string(i) + ".md");
    write_file(file, prose("note " + std::to_string(i)));
    calls.push_back(app::testing::make_call(
        "caps_knowledge_import_file", nlohmann::json{{"pluginId", "reader"}, {"path", file.string()}}.dump()));
  }
  // All eight calls are dispatched before the first answer is awaited, so the imports can overlap.
  for (auto& c : calls) ASSERT_TRUE(table_.dispatch(c.request));
  std::set<std::string> ids;
  for (auto& c : calls) {
    std::string answer = app::testing::answer_of(c);
    ASSERT_TRUE(answer.starts_with("ok:")) << answer;
    ids.insert(nlohmann::json::parse(answer.substr(3))["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 8u);
  // Reading the file back catches a lost update: two imports writing from the same old index would
  // leave fewer than eight documents.
  EXPECT_EQ(knowledge_store_load(stores::knowledge_dir()).documents().size(), 8u);
  // Calls may finish in an order of their own, so the revisions are sorted first; 1 to 8 without a
  // gap or repeat means one per import.
  std::vector<std::uint64_t> revisions = store_changes();
  std::ranges::sort(revisions);
  EXPECT_EQ(revisions, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
}  // namespace novra::app::knowledge
