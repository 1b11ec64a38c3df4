/*
 * Runs folder reconciliation against real files in a scratch folder and checks which documents the
 * index then holds, which files are passed over and how many change events go out. A typical test
 * writes files, records the folder with the add command, drains the events of that first run with
 * store_changes, changes the files and calls the reconcile function directly. Without the
 * draining, earlier events would be counted in the next expectation. The held index is shared
 * under one mutex: the helpers read copies of it, and a test that edits it must drop the lock
 * before calling a helper or starting a run.
 */
#include "novra-knowledge/folder_reconcile.hpp"

#include <algorithm>

#include "src/knowledge/tests/knowledge_fixture.hpp"
#include "novra-log/log_ring.hpp"
#include "novra-log/test_log.hpp"
#include "novra-log/logging.hpp"
#include "testing/process_io.hpp"

namespace novra::app::knowledge {
namespace {
using novra::testing::write_file;
using testing::prose;
using testing::write_pdf;
namespace fs = std::filesystem;

class WatchedFolders : public testing::KnowledgeApp {
 protected:
  // Sorted, so that expectations do not depend on the order in which the walk met the files.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& d : documents()) out.push_back(d.name);
    std::ranges::sort(out);
    return out;
  }
  // Gives the first document of that name, or an empty string when there is none. Two missing
  // documents would compare equal, so a test that compares ids also has to show that the document
  // exists.
  std::string id_of(const std::string& name) {
    for (const auto& d : documents())
      if (d.name == name) return d.id;
    return {};
  }
  // A wrong count is reported with EXPECT because ASSERT cannot be used in a function that returns
  // a value. The default folder then lets the test go on without reading from an empty list.
  core::WatchedFolder only_folder() {
    auto folders = index().folders;
    EXPECT_EQ(folders.size(), 1u);
    return folders.empty() ? core::WatchedFolder{} : folders[0];
  }
  // Moves the time relative to the one the file has now, so successive calls add up.
  void shift_mtime(const fs::path& file, std::chrono::milliseconds by) {
    fs::last_write_time(file, fs::last_write_time(file) + by);
  }
};

// A folder of many files is stored in one save of the index per run, and a
// run whose save fails keeps nothing of it: the next run does it all again.
TEST_F(WatchedFolders, ARunIsOneSaveAndAFailedSaveKeepsNothing) {
  const fs::path root = dir_ / "many";
  for (int i = 0; i < 60; ++i) write_file(root / ("n" + std::to_string(i) + ".md"), prose("note " + std::to_string(i)));
  // The two readings stand directly around the command, so that writing the 60 files is not
  // counted.
  auto before = novra::testing::process_writes();
  ok("caps_knowledge_add_folder", {{"path", root.string()}});
  auto after = novra::testing::process_writes();
  ASSERT_TRUE(before && after);
  const auto index_size = fs::file_size(stores::knowledge_dir() / "index.json");
  EXPECT_EQ(index().documents().size(), 60u);
  // One save writes the index once, and the rest of the allowance is for the smaller writes of the
  // run. A save after each import would write 1, 2 and so on up to 60 documents, about 30 times
  // the final size in all.
  EXPECT_LT(after->wchar - before->wchar, 2 * index_size) << "not one save per file";
  EXPECT_EQ(store_changes().size(), 62u) << "the folder, one per import, one at the end, as ever";

  for (int i = 0; i < 5; ++i) write_file(root / ("more" + std::to_string(i) + ".md"), prose("more " + std::to_string(i)));
  fs::remove(root / "n0.md");
  // Still contains n0.md, so the comparison after the failed run also shows that the deletion was
  // not applied.
  const auto held = index().documents();
  {
    // A regular file is put at "blocker" below, so no index.json can be created under it and the
    // save has to fail. The braces end the lock before only_folder, which takes the same mutex
    // through index().
    std::lock_guard lock(state_->shared->knowledge->mutex);
    state_->shared->knowledge->value.index_path = dir_ / "blocker" / "index.json";
  }
  write_file(dir_ / "blocker", "x");
  log::logging_init();
  ::novra::knowledge::knowledge_reconcile_folder(*kb_, only_folder());
  EXPECT_TRUE(index().documents() == held) << "nothing of the failed run is held";
  EXPECT_TRUE(store_changes().empty());
  std::size_t warnings = 0;
  for (const auto& r : log::log_ring().newest(20))
    warnings += r.message.starts_with("knowledge reconcile: " + (root / "more").string());
  EXPECT_EQ(warnings, 5u) << "each file the run could not store is named";

  {
    std::lock_guard lock(state_->shared->knowledge->mutex);
    state_->shared->knowledge->value.index_path = stores::knowledge_dir() / "index.json";
  }
  ::novra::knowledge::knowledge_reconcile_folder(*kb_, only_folder());
  // 60 documents less n0.md plus the five new files is 64. The same count loaded from disk shows
  // that the run was saved and not just held.
  EXPECT_EQ(index().documents().size(), 64u);
  EXPECT_EQ(knowledge_store_load(stores::knowledge_dir()).documents().size(), 64u);
}

// The three expected names show that PDF is accepted in capitals and that nested folders are
// entered. The rest are left out for an unsupported extension, a leading dot on the file or its
// folder, or a folder that is passed over: node_modules, one holding a CACHEDIR.TAG, and
// Tools.app.
TEST_F(WatchedFolders, OnlySupportedVisibleFilesOutsideSkippedFoldersAreImported) {
  const fs::path root = dir_ / "notes";
  write_file(root / "a.md", prose("a"));
  write_pdf(root / "b.PDF", {prose("b")});
  write_file(root / "c.txt", prose("c"));
  write_file(root / ".hidden.md", prose("hidden"));
  write_file(root / ".git" / "d.md", prose("dot folder"));
  write_file(root / "node_modules" / "x.md", prose("x"));
  write_file(root / "build" / "CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55");
  write_file(root / "build" / "y.md", prose("y"));
  write_file(root / "Tools.app" / "z.md", prose("z"));
  write_file(root / "deep" / "er" / "e.markdown", prose("e"));
  nlohmann::json view = ok("caps_knowledge_add_folder", {{"path", root.string()}});
  EXPECT_EQ(view["path"], root.string());
  EXPECT_EQ(view["id"].get<std::string>().size(), 36u);
  EXPECT_TRUE(view["addedAt"].is_number_integer());
  EXPECT_EQ(names(), (std::vector<std::string>{"a.md", "b.PDF", "e.markdown"}));
  for (const auto& d : documents()) {
    EXPECT_EQ(d.folderID, view["id"]);
    ASSERT_TRUE(d.sourcePath.has_value());
    EXPECT_TRUE(d.sourcePath->starts_with(root.string())) << *d.sourcePath;
  }
  EXPECT_FALSE(fs::exists(docs_dir())) << "folder documents are not copied";
  // One after the folder is recorded, one per import, one at the end.
  EXPECT_EQ(store_changes().size(), 5u);
  EXPECT_EQ(ok("caps_knowledge_folders", nlohmann::json::object()), nlohmann::json::array({view}));
}

// Names alone do not make a document: a FIFO would hold the walk until a
// writer came, a link to /dev/zero would be read for ever. A link to a
// regular file is still a document.
TEST_F(WatchedFolders, OnlyRegularFilesAreRead) {
  const fs::path root = dir_ / "notes";
  write_file(root / "a.md", prose("a"));
  write_file(dir_ / "elsewhere" / "b.md", prose("b"));
  fs::create_symlink(dir_ / "elsewhere" / "b.md", root / "linked.md");
  // Asserted, because without the FIFO the test would pass without having shown anything about it.
  ASSERT_EQ(::mkfifo((root / "pipe.md").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root / "zero.md");
  const std::string answer = run_beside_fifo(root / "pipe.md", "caps_knowledge_add_folder", {{"path", root.string()}});
  EXPECT_TRUE(answer.starts_with("ok:")) << answer;
  EXPECT_EQ(names(), (std::vector<std::string>{"a.md", "linked.md"}));
  // The walk itself passes them over, so no import of them is even tried.
  std::vector<WalkedFile> walked;
  knowledge_walk_folder(root, walked);
  std::vector<std::string> walked_names;
  for (const WalkedFile& f : walked) walked_names.push_back(f.path.filename().string());
  std::ranges::sort(walked_names);
  EXPECT_EQ(walked_names, (std::vector<std::string>{"a.md", "linked.md"}));
}

TEST_F(WatchedFolders, TheSamePathTextTwiceKeepsOneFolder) {
  const fs::path root = dir_ / "notes";
  write_file(root / "a.md", prose("a"));
  nlohmann::json first = ok("caps_knowledge_add_folder", {{"path", root.string()}});
  // Drops the events of the first add, so that the next count belongs to the second add alone.
  store_changes();
  const std::string before = novra::testing::read_file(stores::knowledge_dir() / "folders.json");
  nlohmann::json again = ok("caps_knowledge_add_folder", {{"path", root.string()}});
  EXPECT_EQ(again, first);
  EXPECT_EQ(store_changes().size(), 1u) << "announced, nothing imported";
  EXPECT_EQ(novra::testing::read_file(stores::knowledge_dir() / "folders.json"), before);
  EXPECT_EQ(index().documents().size(), 1u);
  // Paths are compared as the text given: the trailing slash names the same directory, yet it gets
  // an id and a record of its own.
  nlohmann::json slash = ok("caps_knowledge_add_folder", {{"path", root.string() + "/"}});
  EXPECT_NE(slash["id"], first["id"]) << "another path text is another folder";
  EXPECT_EQ(index().folders.size(), 2u);
}

// The path is checked before anything is recorded. A regular file and a missing path get the same
// answer, and neither leaves a held folder, a folders.json or an event behind.
TEST_F(WatchedFolders, PathsThatAreNoFolderAreRefused) {
  write_file(dir_ / "file.md", prose("f"));
  for (const fs::path& p : {dir_ / "file.md", dir_ / "missing"}) {
    EXPECT_EQ(run("caps_knowledge_add_folder", {{"path", p.string()}}),
              R"(err:{"code":"invalidArgument","message":"not a folder"})");
  }
  EXPECT_TRUE(index().folders.empty());
  EXPECT_FALSE(fs::exists(stores::knowledge_dir() / "folders.json"));
  EXPECT_TRUE(store_changes().empty());
}

TEST_F(WatchedFolders, ChangedFilesAreReimportedOnlyWhenTwoSecondsNewer) {
  const fs::path root = dir_ / "notes";
  const fs::path file = root / "a.md";
  write_file(file, prose("a"));
  ok("caps_knowledge_add_folder", {{"path", root.string()}});
  const core::WatchedFolder folder = only_folder();
  std::string id = id_of("a.md");
  ASSERT_FALSE(id.empty());
  store_changes();

  struct Step {
    std::chrono::milliseconds shift;
    bool reimported;
  };
  // The shifts add up on the file while the stored time stays put until a reimport, so the file
  // stands at 0, 1.5, -3.5 and 3.5 seconds from the stored time. Only the last is more than two
  // seconds newer, and an older time does not count as a change.
  const Step steps[] = {{std::chrono::milliseconds(0), false},
                        {std::chrono::milliseconds(1500), false},
                        {std::chrono::milliseconds(-5000), false},
                        {std::chrono::milliseconds(7000), true}};  // 2.5 s past the stored time
  for (const Step& s : steps) {
    SCOPED_TRACE(s.shift.count());
    shift_mtime(file, s.shift);
    knowledge_reconcile_folder(*kb_, folder);
    std::string now = id_of("a.md");
    EXPECT_EQ(now != id, s.reimported);
    // A reimport sends one event for the import and one at the end of the run.
    EXPECT_EQ(store_changes().size(), s.reimported ? 2u : 0u);
    // A reimport gives the document a new id, so the next step has to be compared with the latest
    // one.
    id = now;
  }
  EXPECT_EQ(index().documents().size(), 1u);
}

TEST_F(WatchedFolders, StoredTimesWithoutTheFractionStillCountAsUnchanged) {
  const fs::path root = dir_ / "notes";
  const fs::path file = root / "a.md";
  write_file(file, prose("a"));
  // Fixes the fraction at 0.9 seconds, whatever the clock gave. After the reload the stored time
  // is a whole second, so the file looks 0.9 seconds newer, which the two second margin has to
  // absorb.
  fs::last_write_time(file, std::chrono::floor<std::chrono::seconds>(fs::last_write_time(file)) +
                                std::chrono::milliseconds(900));
  ok("caps_knowledge_add_folder", {{"path", root.string()}});
  const std::string id = id_of("a.md");
  {
    // As after a restart: index.json keeps whole seconds only.
    std::lock_guard lock(state_->shared->knowledge->mutex);
    state_->shared->knowledge->value = knowledge_store_load(stores::knowledge_dir());
    // Read through the state directly, because index() would lock the mutex this block already
    // holds.
    ASSERT_EQ(state_->shared->knowledge->value.documents().size(), 1u);
    EXPECT_EQ(state_->shared->knowledge->value.documents()[0].sourceModified->nanosecond, 0u);
  }
  store_changes();
  knowledge_reconcile_folder(*kb_, only_folder());
  EXPECT_EQ(id_of("a.md"), id);
  EXPECT_TRUE(store_changes().empty());
}

TEST_F(WatchedFolders, DeletedRenamedAndEmptiedFiles) {
  log::logging_init();
  const fs::path root = dir_ / "notes";
  write_file(root / "gone.md", prose("gone"));
  write_file(root / "old.md", prose("old"));
  write_file(root / "emptied.md", prose("emptied"));
  ok("caps_knowledge_add_folder", {{"path", root.string()}});
  const core::WatchedFolder folder = only_folder();
  const std::string old_id = id_of("old.md");
  fs::remove(root / "gone.md");
  fs::rename(root / "old.md", root / "new.md");
  write_file(root / "emptied.md", "");
  // Ten seconds puts the file past the two second margin. With a time close to the stored one, the
  // run would take it as unchanged and not read it again.
  shift_mtime(root / "emptied.md", std::chrono::seconds(10));
  store_changes();
  knowledge_reconcile_folder(*kb_, folder);
  EXPECT_EQ(names(), std::vector<std::string>{"new.md"});
  EXPECT_NE(id_of("new.md"), old_id);
  EXPECT_EQ(store_changes().size(), 2u) << "one import, one at the end";
  bool warned = false;
  for (const log::LogRecord& r : log::log_ring().newest(log::kLogRingCapacity))
    warned |= r.level == "WARN" &&
              r.message == "knowledge reconcile: " + (root / "emptied.md").string() + " failed: no extractable text";
  EXPECT_TRUE(warned);
}

// A root that cannot be found is not treated as a folder emptied of its files, which would cost
// a.md its document. The run leaves the index as it is and sends nothing.
TEST_F(WatchedFolders, AVanishedFolderKeepsItsDocuments) {
  const fs::path root = dir_ / "notes";
  write_file(root / "a.md", prose("a"));
  ok("caps_knowledge_add_folder", {{"path", root.string()}});
  const core::WatchedFolder folder = only_folder();
  fs::remove_all(root);
  store_changes();
  knowledge_reconcile_folder(*kb_, folder);
  EXPECT_EQ(names(), std::vector<std::string>{"a.md"});
  EXPECT_TRUE(store_changes().empty());
}

// "loop" leads back to the root and "linked" is a second way into sub, so a.md can be reached as
// sub/a.md, as linked/a.md and through loop without end. Entering a real directory once ends the
// walk and reports the file once.
TEST_F(WatchedFolders, LinkedFoldersAreEnteredOnceEvenInACycle) {
  const fs::path root = dir_ / "notes";
  write_file(root / "sub" / "a.md", prose("a"));
  fs::create_directory_symlink(root, root / "sub" / "loop");
  fs::create_directory_symlink(root / "sub", root / "linked");
  std::vector<WalkedFile> walked;
  knowledge_walk_folder(root, walked);
  ASSERT_EQ(walked.size(), 1u);
  // Which way in the walk takes is left open; the path only has to begin with the root as it was
  // given.
  EXPECT_TRUE(walked[0].path.string().starts_with(root.string()));
}

TEST_F(WatchedFolders, ARunThatChangesNothingSendsNoEvent) {
  const fs::path root = dir_ / "notes";
  write_file(root / "a.md", prose("a"));
  ok("caps_knowledge_add_folder", {{"path", root.string()}});
  store_changes();
  knowledge_reconcile_folder(*kb_, only_folder());
  EXPECT_TRUE(store_changes().empty());
}

}  // namespace
}  // namespace novra::app::knowledge
