/*
 * Checks the store that keeps documents and watched folders in memory and mirrors them in
 * index.json and folders.json. Loading reads each file on its own, sets a corrupt index aside and
 * clears leftover copies from docs; each changing operation writes to disk and alters the held
 * lists only if that succeeds. Many tests fill the lists directly, which saves nothing, run one
 * operation, then load the directory again to see what reached the disk.
 */
#include "novra-knowledge/knowledge_store.hpp"

#include <gtest/gtest.h>

#include "novra-stores/knowledge_files.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::knowledge {
namespace {
using novra::testing::read_file;
using novra::testing::ScratchDir;
using novra::testing::write_file;
namespace fs = std::filesystem;

core::KnowledgeDocument doc(std::string id, std::optional<std::string> key = std::nullopt,
                            std::optional<std::string> folder = std::nullopt) {
  core::KnowledgeDocument d;
  d.id = std::move(id);
  // Reads d.id because the parameter has already been moved from.
  d.name = "name of " + d.id;
  // A whole second, because the stored format keeps no fraction and a finer time would not survive
  // a reload.
  d.addedAt = core::datetime_from_unix_ms(1'700'000'000'000);
  d.chunks = {core::KnowledgeChunk{"c-" + d.id, "text of " + d.id, std::nullopt, std::nullopt}};
  d.sourceKey = std::move(key);
  d.folderID = std::move(folder);
  return d;
}

std::vector<std::string> ids(const KnowledgeStore& s) {
  std::vector<std::string> out;
  for (const auto& d : s.documents()) out.push_back(d.id);
  return out;
}

// What a fresh load of the files gives.
std::vector<std::string> stored_ids(const fs::path& dir) {
  return ids(knowledge_store_load(dir));
}

TEST(KnowledgeStoreLoad, MissingFolderGivesEmptyListsAndFirstChangeCreatesIt) {
  ScratchDir dir;
  const fs::path knowledge = dir / "data" / "knowledge";
  KnowledgeStore store = knowledge_store_load(knowledge);
  EXPECT_TRUE(store.documents().empty());
  EXPECT_TRUE(store.folders.empty());
  EXPECT_EQ(store.index_path, knowledge / "index.json");
  EXPECT_EQ(store.folders_path, knowledge / "folders.json");
  EXPECT_FALSE(fs::exists(knowledge)) << "loading writes nothing";
  // The save has to create both missing levels, data and knowledge, before it can write the index.
  ASSERT_TRUE(knowledge_store_upsert_doc(store, doc("a")).has_value());
  EXPECT_EQ(stored_ids(knowledge), std::vector<std::string>{"a"});
}

// What an import killed between its copy and the index's write leaves: a
// copy no entry names. The load removes it, and never a copy an entry
// names, nor anything while the index was set aside (it may name them).
TEST(KnowledgeStoreLoad, CopiesNoEntryNamesAreRemovedAtLoad) {
  struct Case {
    const char* name;
    std::optional<std::string> index;  // nothing: no index file
    bool orphan_removed;
    bool a_kept;  // a.pdf is named only by the whole index
  } cases[] = {
      {"an index read whole", "whole", true, true},
      {"no index yet", std::nullopt, true, false},
      {"an index set aside", "[{", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const fs::path docs = dir / "docs";
    fs::create_directories(docs / "sub");
    if (c.index) {
      if (*c.index == "whole") {
        // Saved through the store so that the file is valid. The document sets no source path, so
        // docs/a.pdf can count as named only through the id a.
        KnowledgeStore store = knowledge_store_load(dir.path());
        ASSERT_TRUE(knowledge_store_upsert_doc(store, doc("a")).has_value());
      } else {
        write_file(dir / "index.json", *c.index);
      }
    }
    // Written after the setup's own load, so the load under test is the first that can remove
    // them.
    write_file(docs / "a.pdf", "named");
    write_file(docs / "b.md", "left by a killed import");
    fs::create_symlink(docs / "b.md", docs / "link.md");
    knowledge_store_load(dir.path());
    // Without an index file the list is empty and names nothing, so a.pdf goes as well as b.md;
    // with the broken text "[{" both stay.
    EXPECT_EQ(fs::exists(docs / "a.pdf"), c.a_kept);
    EXPECT_EQ(fs::exists(docs / "b.md"), !c.orphan_removed);
    // is_symlink looks at the link itself. exists would follow it and answer false once b.md is
    // gone, even though the link is still there.
    EXPECT_TRUE(fs::is_symlink(docs / "link.md"));
    EXPECT_TRUE(fs::is_directory(docs / "sub"));
  }
}

TEST(KnowledgeStoreLoad, CorruptFilesAreSetAsideWhole) {
  const std::string good = R"({"id": "a", "name": "n", "addedAt": "2026-01-31T08:05:09Z", "pageCount": -3, "chunks": []})";
  struct Case {
    std::string name;
    std::string index;
    bool quarantined;
    std::size_t docs;
  };
  // One bad record condemns the whole file: the good record next to it is not loaded either, hence
  // 0 documents. An empty file is corrupt, while "[]" is a valid empty list.
  const std::vector<Case> cases = {
      {"empty array", "[]", false, 0},
      {"good record", "[" + good + "]", false, 1},
      {"zero bytes", "", true, 0},
      {"white space only", " \n\t ", true, 0},
      {"not an array", "{}", true, 0},
      {"one record missing pageCount",
       "[" + good + R"(, {"id": "b", "name": "n", "addedAt": "2026-01-31T08:05:09Z", "chunks": []}])", true, 0},
      {"chunk without text",
       R"([{"id": "b", "name": "n", "addedAt": "2026-01-31T08:05:09Z", "pageCount": 0, "chunks": [{"id": "c"}]}])", true,
       0},
      {"trailing text", "[] x", true, 0},
      {"a time with a fraction and an offset",
       "[" + good + R"(, {"id": "b", "name": "n", "addedAt": "2025-03-01T10:00:00.750+02:00", "pageCount": 0, "chunks": []}])",
       false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    write_file(dir / "index.json", c.index);
    write_file(dir / "folders.json", R"([{"id": "f", "path": "/x", "addedAt": "2026-01-31T08:05:09Z"}])");
    KnowledgeStore store = knowledge_store_load(dir.path());
    EXPECT_EQ(store.documents().size(), c.docs);
    EXPECT_EQ(store.folders.size(), 1u) << "the other file is read on its own";
    // The two checks together require a move: the corrupt text is kept under the new name and
    // index.json is free for the next save.
    EXPECT_EQ(fs::exists(dir / "index.json.corrupt"), c.quarantined);
    EXPECT_EQ(fs::exists(dir / "index.json"), !c.quarantined);
  }
}

TEST(KnowledgeStoreLoad, NegativePageCountKeptNullsAndUnknownMembersDroppedOnWrite) {
  ScratchDir dir;
  // The hash is 2^64 - 1, the largest unsigned 64-bit value; reading it as a signed integer or a
  // double would change its digits.
  write_file(dir / "index.json",
             R"([{"id": "a", "name": "n", "addedAt": "2026-01-31T08:05:09Z", "pageCount": -3, "chunks": [],)"
             R"( "sourcePath": null, "extra": {"deep": [1]}, "sourceHash": 18446744073709551615}])");
  KnowledgeStore store = knowledge_store_load(dir.path());
  ASSERT_EQ(store.documents().size(), 1u);
  EXPECT_EQ(store.documents()[0].pageCount, -3);
  EXPECT_FALSE(store.documents()[0].sourcePath.has_value());
  // Adding b rewrites the entire file, so a is written again from its parsed form, and that is
  // where null and unknown members disappear.
  ASSERT_TRUE(knowledge_store_upsert_doc(store, doc("b")).has_value());
  const std::string text = read_file(dir / "index.json");
  EXPECT_EQ(text.find("sourcePath"), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_NE(text.find("\"sourceHash\": 18446744073709551615"), std::string::npos);
  EXPECT_NE(text.find("\"pageCount\": -3"), std::string::npos);
  EXPECT_FALSE(text.ends_with("\n"));
}

TEST(KnowledgeStoreLoad, TimesWithOffsetsAreWrittenBackInUtcWithoutFraction) {
  ScratchDir dir;
  write_file(dir / "index.json",
             R"([{"id": "a", "name": "n", "addedAt": "2025-03-01T10:00:00.750+02:00", "pageCount": 1, "chunks": [],)"
             R"( "sourceModified": "2025-03-01T07:59:59.999-00:30"}])");
  KnowledgeStore store = knowledge_store_load(dir.path());
  ASSERT_EQ(ids(store), std::vector<std::string>{"a"});
  // The fraction is still held in memory; only writing drops it.
  EXPECT_EQ(core::datetime_to_unix_ms(store.documents()[0].addedAt), 1740816000750);
  ASSERT_TRUE(knowledge_store_upsert_doc(store, doc("b")).has_value());
  const std::string text = read_file(dir / "index.json");
  // 10:00:00.750 at +02:00 is 08:00:00.750 in UTC, and 07:59:59.999 at -00:30 is 08:29:59.999. The
  // fraction is cut, not rounded, or the second time would be stored as 08:30:00.
  EXPECT_NE(text.find(R"("addedAt": "2025-03-01T08:00:00Z")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("sourceModified": "2025-03-01T08:29:59Z")"), std::string::npos) << text;
  EXPECT_EQ(stored_ids(dir.path()), (std::vector<std::string>{"a", "b"}));
}

TEST(KnowledgeStoreOps, UpsertReplacesOnlyTheFirstOfSharedIdsAndRemovalTakesAll) {
  ScratchDir dir;
  KnowledgeStore store = knowledge_store_load(dir.path());
  // Ids are not forced to be unique. The upsert below must replace the x at position 0 in place,
  // neither appending nor touching position 2.
  store.set_documents({doc("x"), doc("y"), doc("x")});
  core::KnowledgeDocument changed = doc("x");
  changed.name = "changed";
  ASSERT_TRUE(knowledge_store_upsert_doc(store, changed).has_value());
  ASSERT_EQ(ids(store), (std::vector<std::string>{"x", "y", "x"}));
  EXPECT_EQ(store.documents()[0].name, "changed");
  EXPECT_EQ(store.documents()[2].name, "name of x");
  EXPECT_EQ(stored_ids(dir.path()), (std::vector<std::string>{"x", "y", "x"}));

  auto removed = knowledge_store_remove_doc(store, "x");
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(*removed);
  EXPECT_EQ(stored_ids(dir.path()), std::vector<std::string>{"y"});
}

TEST(KnowledgeStoreOps, RemovalsThatMatchNothingWriteNothing) {
  ScratchDir dir;
  KnowledgeStore store = knowledge_store_load(dir.path());
  // This changes only memory, so an index.json found at the end could come only from one of the
  // removals. Matching nothing is a success that answers false or 0, not an error.
  store.set_documents({doc("a", "chip:one"), doc("b")});
  auto by_id = knowledge_store_remove_doc(store, "zzz");
  ASSERT_TRUE(by_id.has_value());
  EXPECT_FALSE(*by_id);
  auto by_key = knowledge_store_remove_by_key(store, "chip:two");
  ASSERT_TRUE(by_key.has_value());
  EXPECT_EQ(*by_key, 0u);
  EXPECT_FALSE(fs::exists(dir / "index.json"));
  EXPECT_EQ(ids(store), (std::vector<std::string>{"a", "b"}));
}

TEST(KnowledgeStoreOps, RemoveByKeyCountsAndSkipsDocumentsWithoutKey) {
  ScratchDir dir;
  KnowledgeStore store = knowledge_store_load(dir.path());
  // chip:onex guards against matching by prefix: only a whole key counts, so a and c go while d
  // stays.
  store.set_documents({doc("a", "chip:one"), doc("b"), doc("c", "chip:one"), doc("d", "chip:onex")});
  auto n = knowledge_store_remove_by_key(store, "chip:one");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(stored_ids(dir.path()), (std::vector<std::string>{"b", "d"}));
}

TEST(KnowledgeStoreOps, RemoveFolderRewritesBothFilesEvenWhenNothingMatched) {
  ScratchDir dir;
  KnowledgeStore store = knowledge_store_load(dir.path());
  store.folders = {core::WatchedFolder{"f1", "/one", {}}, core::WatchedFolder{"f2", "/two", {}}};
  store.set_documents({doc("a", std::nullopt, "f1"), doc("b"), doc("c", std::nullopt, "f2")});
  // The three documents existed only in memory until now, so reading them back proves that
  // index.json was written too, although no folder matched.
  ASSERT_TRUE(knowledge_store_remove_folder(store, "nothing").has_value());
  EXPECT_TRUE(fs::exists(dir / "folders.json"));
  EXPECT_EQ(stored_ids(dir.path()), (std::vector<std::string>{"a", "b", "c"}));

  // Takes the folder together with the documents that carry its id: a goes, while b without a
  // folder and c from f2 stay.
  ASSERT_TRUE(knowledge_store_remove_folder(store, "f1").has_value());
  KnowledgeStore back = knowledge_store_load(dir.path());
  EXPECT_EQ(ids(back), (std::vector<std::string>{"b", "c"}));
  ASSERT_EQ(back.folders.size(), 1u);
  EXPECT_EQ(back.folders[0].id, "f2");
}

TEST(KnowledgeStoreOps, AFailedWriteChangesNothingHeldAndReportsThePath) {
  ScratchDir dir;
  // A plain file stands where the directory should be, so loading gives a store to work with but
  // every write below it fails.
  write_file(dir / "blocker", "a file where the knowledge folder should be");
  KnowledgeStore store = knowledge_store_load(dir / "blocker");
  store.set_documents({doc("a", "chip:a", "f"), doc("b")});
  store.folders = {core::WatchedFolder{"f", "/f", {}}};
  // Only the start of the message is compared, because the system's own error text follows the
  // path.
  const std::string index_error = "io error at " + (dir / "blocker" / "index.json").string() + ": ";
  auto upserted = knowledge_store_upsert_doc(store, doc("c"));
  ASSERT_FALSE(upserted.has_value());
  EXPECT_TRUE(stores::store_error_display(upserted.error()).starts_with(index_error))
      << stores::store_error_display(upserted.error());
  auto by_id = knowledge_store_remove_doc(store, "b");
  ASSERT_FALSE(by_id.has_value());
  auto by_key = knowledge_store_remove_by_key(store, "chip:a");
  ASSERT_FALSE(by_key.has_value());
  // folders.json fails first, so index.json is not attempted.
  auto f = knowledge_store_remove_folder(store, "f");
  ASSERT_FALSE(f.has_value());
  EXPECT_NE(stores::store_error_display(f.error()).find("folders.json"), std::string::npos);
  auto added = knowledge_store_add_folder(store, core::WatchedFolder{"g", "/g", {}});
  ASSERT_FALSE(added.has_value());

  EXPECT_EQ(ids(store), (std::vector<std::string>{"a", "b"})) << "the held index is what the files hold";
  EXPECT_EQ(store.folders.size(), 1u);
  // The lookups must agree with the unchanged list: a is still found by its key, and c, whose save
  // failed, must not be found by its id.
  ASSERT_NE(store.find_by_key("chip:a"), nullptr);
  EXPECT_EQ(store.find_by_key("chip:a")->id, "a");
  EXPECT_EQ(store.find_by_id("c"), nullptr);
}

}  // namespace
}  // namespace novra::knowledge
